#pragma once

#include <memory>

#include "js/engine/module.h"
#include "js/modules/fs/file_cache.h"
#include "js/modules/fs/file_reader.h"

namespace vexa::js::modules {

// "vexa/experimental/fs": `open` (init stage only) and `SeekMode`. The root owns the run's file
// cache, so every VU that opens a path reads the one copy of its bytes.
class FsModule final : public Module {
 public:
  FsModule() : m_cache(std::make_shared<fs::FileCache>()) {}
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

  const std::shared_ptr<fs::FileCache>& cache() const { return m_cache; }

 private:
  std::shared_ptr<fs::FileCache> m_cache;
};

// The reader behind a File that `open` gave in this runtime; null for any other value. Other
// modules read a file through it (moving the File's position) without touching script properties.
std::shared_ptr<fs::FileReader> file_reader_of(JsLock& js, v8::Local<v8::Value> value);

}  // namespace vexa::js::modules
