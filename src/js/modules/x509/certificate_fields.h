#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vexa::js::modules::x509 {

// What a script reads of a PEM certificate, as JSON records. Each reads the first PEM block of
// the text ("failed to decode certificate PEM file" when there is none) and parses it as DER
// ("failed to parse certificate: ..." when it is not a certificate).
base::Result<base::OrderedJson> parse_certificate(std::string_view pem);
base::Result<base::OrderedJson> certificate_subject(std::string_view pem);
base::Result<base::OrderedJson> certificate_issuer(std::string_view pem);
base::Result<base::OrderedJson> certificate_alt_names(std::string_view pem);

}  // namespace vexa::js::modules::x509
