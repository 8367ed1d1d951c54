#pragma once
// The curl objects a transport builds again only when a request asks for something new: header
// and connect-to lists, and parsed URLs. Requests hold what they got while their transfers use it.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::http::detail {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A curl list that requests hold while their transfers use it; curl only reads it, so concurrent
// transfers may share one.
using SharedSlist = std::shared_ptr<curl_slist>;

// Adds a line as curl would take it from a C string: up to its first NUL.
inline void add_line(std::string& lines, std::string_view line) {
  lines.append(line.substr(0, line.find('\0')));
  lines.push_back('\0');
}

// The list of the last lines asked for, reused while the next request's lines are the same (a
// loop of one request builds it once instead of allocating every line again).
class SlistCache {
 public:
  // `lines` is NUL-separated lines, each followed by its NUL, as add_line makes them.
  SharedSlist list_of(const std::string& lines) {
    if (lines.empty()) return nullptr;
    if (m_list && lines == m_lines) return m_list;
    curl_slist* list = nullptr;
    for (std::size_t start = 0; start < lines.size(); start = lines.find('\0', start) + 1) {
      if (curl_slist* grown = curl_slist_append(list, lines.c_str() + start); grown != nullptr) list = grown;
    }
    m_list = SharedSlist(list, SlistDeleter{});
    m_lines = lines;
    return m_list;
  }

 private:
  std::string m_lines;
  SharedSlist m_list;
};

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A parsed URL that requests hold while their transfers use it; curl only reads it.
using SharedUrlHandle = std::shared_ptr<CURLU>;

// The parsed form of the last URL asked for. Given the text, curl would parse it again for every
// request (more work than the rest of a request's set-up); given the handle, it copies the parts.
class UrlHandleCache {
 public:
  // Null when curl's parser refuses the text: the request then hands curl the text itself.
  SharedUrlHandle handle_of(const std::string& text) {
    if (m_handle && text == m_text) return m_handle;
    m_handle.reset();
    SharedUrlHandle handle(curl_url(), UrlHandleDeleter{});
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return nullptr;
    m_handle = std::move(handle);
    m_text = text;
    return m_handle;
  }

 private:
  std::string m_text;
  SharedUrlHandle m_handle;
};

}  // namespace vexa::http::detail
