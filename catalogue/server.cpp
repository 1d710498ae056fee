/*
 * Builds an unchanging server record from the first four split fields, or null when there are
 * fewer.
 */
#include "catalogue/server.h"

namespace quelin {

std::shared_ptr<const AServer> MakeServer(const Fields& fields) {
  if (fields.size() < 4)
    return nullptr;
  return std::make_shared<const AServer>(AServer{fields[0], fields[1], fields[2], fields[3]});
}

}  // namespace quelin
