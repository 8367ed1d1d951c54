/*
 * Declares the object through which scripts query parsed HTML, with its state: a shared document,
 * raw node pointers, a URL and a link to an earlier selection. The static bind() fills in the
 * script engine's ClassBuilder; being a member, it can name the private methods. Native code has
 * the public accessors and derive(), and gets a first selection from document_selection(). Methods
 * that can fail return base::Result, the others return their value directly.
 */
#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <vector>

#include "js/engine/binding.h"
#include "js/modules/html/html_document.h"

namespace vexa::js::modules::html {

// The script's Selection: an ordered set of nodes of one document, the selection it was derived
// from (for end()) and the base URL of URL attributes. Every method that yields nodes gives a new
// Selection; none changes this one.
class Selection : public std::enable_shared_from_this<Selection> {
 public:
  // The arguments are taken by value and moved into the members, so a caller can hand over its
  // vector without a copy. The object has to be owned by a std::shared_ptr before
  // shared_from_this() is used on it, which throws std::bad_weak_ptr otherwise.
  Selection(std::shared_ptr<const HtmlDocument> document, std::vector<const GumboNode*> nodes, std::string url,
            std::shared_ptr<Selection> previous = nullptr)
      : m_document(std::move(document)),
        m_nodes(std::move(nodes)),
        m_url(std::move(url)),
        m_previous(std::move(previous)) {}

  // The three accessors return references into this object, which must not be kept beyond its
  // lifetime.
  const std::shared_ptr<const HtmlDocument>& document() const { return m_document; }
  const std::vector<const GumboNode*>& nodes() const { return m_nodes; }
  const std::string& url() const { return m_url; }

  static void bind(ClassBuilder<Selection>& builder);

  // A selection of these nodes derived from this one.
  std::shared_ptr<Selection> derive(std::vector<const GumboNode*> nodes);

 private:
  base::Result<std::shared_ptr<Selection>> find(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<std::shared_ptr<Selection>> add(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<std::shared_ptr<Selection>> children(JsLock& js, const Arguments& arguments);
  std::shared_ptr<Selection> contents();
  base::Result<std::shared_ptr<Selection>> closest(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<std::shared_ptr<Selection>> has(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<std::shared_ptr<Selection>> not_matching(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<std::shared_ptr<Selection>> filter(JsLock& js, v8::Local<v8::Value> selector);
  base::Result<bool> is(JsLock& js, v8::Local<v8::Value> selector);
  // The relation is a template argument, so each value makes a separate member function with the
  // same signature.
  template <int Relation>
  base::Result<std::shared_ptr<Selection>> related(JsLock& js, const Arguments& arguments);
  template <int Relation>
  base::Result<std::shared_ptr<Selection>> related_until(JsLock& js, const Arguments& arguments);
  std::shared_ptr<Selection> eq(std::int64_t index);
  std::shared_ptr<Selection> first();
  std::shared_ptr<Selection> last();
  // An optional end tells an omitted argument apart from an end of 0.
  std::shared_ptr<Selection> slice(std::int64_t start, std::optional<std::int64_t> end);
  std::shared_ptr<Selection> end();
  std::int64_t size() const { return static_cast<std::int64_t>(m_nodes.size()); }
  base::Result<v8::Local<v8::Value>> get(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> to_array(JsLock& js);
  base::Result<std::int64_t> index(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> each(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> map(JsLock& js, v8::Local<v8::Value> function);
  std::string text() const;
  base::Result<v8::Local<v8::Value>> html(JsLock& js);
  base::Result<v8::Local<v8::Value>> attr(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> val(JsLock& js);
  base::Result<v8::Local<v8::Value>> data(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> serialize_array(JsLock& js);
  base::Result<v8::Local<v8::Value>> serialize_object(JsLock& js);
  std::string serialize();
  std::string script_url() const { return m_url; }

  // The nodes for which the predicate (a selector, selection, element or function) holds.
  base::Result<std::vector<bool>> predicate_results(JsLock& js, v8::Local<v8::Value> predicate, std::string_view what);

  std::shared_ptr<const HtmlDocument> m_document;
  std::vector<const GumboNode*> m_nodes;
  std::string m_url;
  // Shared ownership keeps the earlier selection alive, and through its own link the whole chain
  // before it, for as long as this one exists. Null where no previous selection was given.
  std::shared_ptr<Selection> m_previous;
};

// A new Selection of the whole document.
std::shared_ptr<Selection> document_selection(std::shared_ptr<const HtmlDocument> document, std::string url);

}  // namespace vexa::js::modules::html
