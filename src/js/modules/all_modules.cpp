/*
 * Builds the two tables that map script-visible names to module objects: specifiers in one, global
 * names in the other. Each call constructs new module objects, so the results of two calls share
 * none.
 */
#include "js/modules/all_modules.h"

#include "js/modules/core/core_module.h"
#include "js/modules/crypto/crypto_module.h"
#include "js/modules/csv/csv_module.h"
#include "js/modules/data/data_module.h"
#include "js/modules/debug/debug_module.h"
#include "js/modules/encoding/encoding_module.h"
#include "js/modules/execution/execution_module.h"
#include "js/modules/fs/fs_module.h"
#include "js/modules/grpc/grpc_module.h"
#include "js/modules/html/html_module.h"
#include "js/modules/http/http_module.h"
#include "js/modules/metrics/metrics_module.h"
#include "js/modules/secrets/secrets_module.h"
#include "js/modules/streams/streams_module.h"
#include "js/modules/timers/timers_module.h"
#include "js/modules/webcrypto/webcrypto_global.h"
#include "js/modules/websockets/websockets_module.h"
#include "js/modules/ws/ws_module.h"
#include "js/modules/x509/x509_module.h"

namespace vexa::js::modules {

std::map<std::string, std::shared_ptr<Module>> built_in_modules() {
  // The entries are copied out of an initializer list, which works with shared_ptr but would not
  // compile with unique_ptr. A specifier listed twice would leave a single entry without any
  // error. WebSocketsModule stands under two specifiers, and each of them gets its own object.
  return {
      {"vexa", std::make_shared<CoreModule>()},
      {"vexa/crypto", std::make_shared<CryptoModule>()},
      {"vexa/crypto/x509", std::make_shared<X509Module>()},
      {"vexa/data", std::make_shared<DataModule>()},
      {"vexa/encoding", std::make_shared<EncodingModule>()},
      {"vexa/execution", std::make_shared<ExecutionModule>()},
      {"vexa/experimental/csv", std::make_shared<CsvModule>()},
      {"vexa/experimental/fs", std::make_shared<FsModule>()},
      {"vexa/experimental/streams", std::make_shared<StreamsModule>()},
      {"vexa/experimental/websockets", std::make_shared<WebSocketsModule>()},
      {"vexa/html", std::make_shared<HtmlModule>()},
      {"vexa/http", std::make_shared<HttpModule>()},
      {"vexa/metrics", std::make_shared<MetricsModule>()},
      {"vexa/net/grpc", std::make_shared<GrpcModule>()},
      {"vexa/secrets", std::make_shared<SecretsModule>()},
      {"vexa/timers", std::make_shared<TimersModule>()},
      {"vexa/websockets", std::make_shared<WebSocketsModule>()},
      {"vexa/ws", std::make_shared<WsModule>()},
      {"vexa/x/debug", std::make_shared<DebugModule>()},
  };
}

std::map<std::string, std::shared_ptr<Module>> built_in_globals() {
  // The global `crypto` and the specifier `vexa/crypto` above come from different classes, so
  // adding, changing or removing one entry leaves the other as it is.
  return {
      {"crypto", std::make_shared<WebCryptoGlobal>()},
  };
}

}  // namespace vexa::js::modules
