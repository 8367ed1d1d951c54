/*
 * Maps a failed curl transfer to a network error with a stable code and a readable message. The
 * classifier first asks whether a GOAWAY from the server explains the failure, then switches on
 * curl's result code, refining it with the OS errno, the certificate verification result or
 * phrases in curl's error text. HTTP/2 codes are turned into both a numeric offset and a name. The
 * functions share no state, and cases that match nothing more specific keep curl's own text as the
 * message.
 */
#include "http/error_classification.h"

#include <openssl/x509_vfy.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/message_format.h"

namespace vexa::http {

namespace {

using net::NetworkError;
using Code = net::NetworkErrorCode;

// Curl's original text travels along as the third member, so it is kept even when the message is a
// rewritten one.
NetworkError coded(Code code, std::string message, const TransferFailure& failure) {
  return NetworkError{code, std::move(message), failure.text};
}

// The code of an HTTP/2 error within its group: the group plus one plus the error code for the
// fourteen codes RFC 7540 names (0 to 13), the group itself for any other.
Code http2_coded(Code group, long http2_code) {
  // CANCEL (8) gives group + 9 and NO_ERROR (0) gives group + 1, so the bare group number stays
  // free to mean an unnamed code such as 14.
  if (http2_code < 0 || http2_code > 13) return group;
  return static_cast<Code>(net::to_number(group) + 1 + static_cast<std::uint32_t>(http2_code));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "(err 7)" in curl's HTTP/2 texts: the stream's error code.
std::optional<long> http2_code_in(std::string_view text) {
  // The marker is five characters long, so start + 5 is where the digits must begin. "(err 7)"
  // gives 7, while text with anything but a digit there counts as having no code.
  const std::size_t start = text.find("(err ");
  if (start == std::string_view::npos) return std::nullopt;
  long value = 0;
  std::size_t position = start + 5;
  if (position >= text.size() || text[position] < '0' || text[position] > '9') return std::nullopt;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9')
    value = value * 10 + (text[position++] - '0');
  return value;
}

// Shared by reads and writes, with `operation` as the message's prefix: a reset while reading
// becomes "read: connection reset by peer". An errno of 0 means the system reported none, and then
// curl's text is all there is to show.
NetworkError classify_socket_failure(const TransferFailure& failure, std::string_view operation) {
  const int number = static_cast<int>(failure.os_errno);
  if (number == ECONNRESET)
    return coded(Code::tcp_reset, base::format_message("%s: connection reset by peer", operation), failure);
  if (number == EPIPE) return coded(Code::tcp_broken_pipe, base::format_message("%s: broken pipe", operation), failure);
  if (number != 0) {
    return coded(Code::tcp_unknown_errno,
                 base::format_message("%s: unknown errno `%d` on %s with message `%s`", operation, number, "linux",
                                      std::strerror(number)),
                 failure);
  }
  return coded(Code::tcp, failure.text, failure);
}

// A failure that ends a transfer because the connection went away after the server's GOAWAY: the
// connection closing under the stream, not a reset or a stream error of its own.
bool ended_by_goaway(const TransferFailure& failure) {
  // Without a recorded GOAWAY code none of the cases below apply. With one, a receive error counts
  // only if no errno came with it, and a stream error only if its text names no code, because
  // either of those would be a more precise cause.
  if (!failure.http2_goaway_code) return false;
  switch (failure.code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2: return true;
    case CURLE_RECV_ERROR: return failure.os_errno == 0;
    case CURLE_HTTP2_STREAM: return !http2_code_in(failure.text);
    default: return false;
  }
}

}  // namespace

std::string http2_error_name(long number) {
  // The position is the error code, so the order must not change: entry 11 is ENHANCE_YOUR_CALM.
  // The fourteen entries match the 0 to 13 range that http2_coded accepts.
  static constexpr std::array<std::string_view, 14> k_names = {"NO_ERROR",
                                                               "PROTOCOL_ERROR",
                                                               "INTERNAL_ERROR",
                                                               "FLOW_CONTROL_ERROR",
                                                               "SETTINGS_TIMEOUT",
                                                               "STREAM_CLOSED",
                                                               "FRAME_SIZE_ERROR",
                                                               "REFUSED_STREAM",
                                                               "CANCEL",
                                                               "COMPRESSION_ERROR",
                                                               "CONNECT_ERROR",
                                                               "ENHANCE_YOUR_CALM",
                                                               "INADEQUATE_SECURITY",
                                                               "HTTP_1_1_REQUIRED"};
  // The sign is tested before the cast, since a negative number would turn into a huge index.
  if (number >= 0 && number < static_cast<long>(k_names.size()))
    return std::string(k_names[static_cast<std::size_t>(number)]);
  return "unknown error code " + std::to_string(number);
}

NetworkError classify_transfer_failure(const TransferFailure& failure) {
  // This has to come before the switch, where the same curl codes would end up as general, socket
  // or plain HTTP/2 errors and the GOAWAY would be lost.
  if (ended_by_goaway(failure)) {
    const long goaway = *failure.http2_goaway_code;
    return coded(http2_coded(Code::http2_goaway, goaway),
                 base::format_message("http2: received GoAway with http2 ErrCode %s", http2_error_name(goaway)),
                 failure);
  }
  switch (failure.code) {
    // Curl uses one code for every timeout, so whether a connection was made decides between a
    // dial timeout and a request timeout.
    case CURLE_OPERATION_TIMEDOUT:
      if (!failure.connected) return coded(Code::tcp_dial_timeout, "dial: i/o timeout", failure);
      return coded(Code::request_timeout, "request timeout", failure);
    case CURLE_COULDNT_CONNECT: {
      const int number = static_cast<int>(failure.os_errno);
      if (number == ECONNREFUSED) return coded(Code::tcp_dial_refused, "dial: connection refused", failure);
      // The system's own connect timeout gets the same code and message as curl's timeout before a
      // connection, so callers see a single kind of dial timeout.
      if (number == ETIMEDOUT) return coded(Code::tcp_dial_timeout, "dial: i/o timeout", failure);
      if (number != 0) {
        return coded(Code::tcp_dial_unknown_errno,
                     base::format_message("dial: unknown errno %d error with msg `%s`", number, std::strerror(number)),
                     failure);
      }
      return coded(Code::tcp_dial, failure.text, failure);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return coded(Code::dns, failure.text, failure);
    case CURLE_RECV_ERROR: return classify_socket_failure(failure, "read");
    case CURLE_SEND_ERROR: return classify_socket_failure(failure, "write");
    // The name tests come first, so text that speaks of a subject or host name wins over the
    // verification result. X509_V_OK belongs with them: the chain passed, which leaves the name as
    // the reason.
    case CURLE_PEER_FAILED_VERIFICATION:
      // Curl checks the host name itself, after OpenSSL found the chain fine.
      if (contains(failure.text, "subject name") || contains(failure.text, "target host name") ||
          failure.certificate_verify_result == X509_V_OK ||
          failure.certificate_verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
          failure.certificate_verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return coded(Code::tls_hostname_mismatch, "x509: certificate doesn't match hostname", failure);
      // These results all mean that the chain could not be tied to a trusted root. Others, such as
      // an expired certificate, fall through to the general code with curl's text.
      if (failure.certificate_verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
          failure.certificate_verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
          failure.certificate_verify_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
          failure.certificate_verify_result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
          failure.certificate_verify_result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)
        return coded(Code::tls_unknown_authority, "x509: unknown authority", failure);
      return coded(Code::general, failure.text, failure);
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL uses such phrases when the bytes received do not form a valid TLS record, for
      // example when a plain HTTP server answers on the port.
      if (contains(failure.text, "wrong version number") || contains(failure.text, "packet length too long") ||
          contains(failure.text, "record layer failure"))
        return coded(Code::tls_header, failure.text, failure);
      // A reset during the handshake is reported as a TCP reset while reading and not as a TLS
      // problem.
      if (failure.os_errno == ECONNRESET) return classify_socket_failure(failure, "read");
      return coded(Code::general, failure.text, failure);
    case CURLE_BAD_CONTENT_ENCODING:
      return coded(Code::decompression, base::format_message("error decompressing response body (%s)", failure.text),
                   failure);
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: {
      // Only the error text carries the number, so without "(err N)" there is no HTTP/2 code to
      // report and the failure stays general.
      const std::optional<long> stream_code = http2_code_in(failure.text);
      if (!stream_code) return coded(Code::general, failure.text, failure);
      // The curl code tells whether one stream or the whole connection failed. A stream failure
      // with "(err 7)" becomes http2_stream + 8 and "http2: stream error with http2 ErrCode
      // REFUSED_STREAM".
      const bool is_stream = failure.code == CURLE_HTTP2_STREAM;
      const Code group = is_stream ? Code::http2_stream : Code::http2_connection;
      const std::string_view pattern =
          is_stream ? "http2: stream error with http2 ErrCode %s" : "http2: connection error with http2 ErrCode %s";
      return coded(http2_coded(group, *stream_code), base::format_message(pattern, http2_error_name(*stream_code)),
                   failure);
    }
    default: return coded(Code::general, failure.text, failure);
  }
}

}  // namespace vexa::http
