/*
 * Streams an error code as its number, not its name.
 */
#include "net/network_error.h"

#include <ostream>

namespace vexa::net {

std::ostream& operator<<(std::ostream& out, NetworkErrorCode code) { return out << to_number(code); }

}  // namespace vexa::net
