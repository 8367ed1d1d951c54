#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::js {

// How host names appear in scripts, for code that derives script names from host names (the binding
// builder itself always takes explicit names).

// A field's script name: its tag when it has one, none when the tag is "-" (hidden); an untagged
// "OCSP" is "ocsp", any other untagged name goes from camel case to snake case ("TLSVersion" ->
// "tls_version").
std::optional<std::string> field_script_name(std::string_view field, std::string_view tag = {});

// A method's script name: a leading "X" is dropped (such methods are constructors: "XClient" ->
// "Client"); "JSON", "HTML", "URL" and "OCSP" are lower-cased; any other name gets a lower-case first
// letter ("ParseHTML" -> "parseHTML").
std::string method_script_name(std::string_view method);

// Camel case to snake case; runs of capitals are one word ("HTTPRequest" -> "http_request"), digits
// stay with the word before them ("Field2Name" -> "field2_name").
std::string camel_to_snake(std::string_view name);

}  // namespace vexa::js
