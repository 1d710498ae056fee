#pragma once
// Web requests as the client makes them, each in a quelin-fetch process: this build's program.

#include <memory>

#include "platform/http.h"

namespace quelin::testing {

inline std::unique_ptr<IHttp> CreateBuildHttp() {
  return CreateHelperHttp(QUELIN_FETCH_PROGRAM);
}

}  // namespace quelin::testing
