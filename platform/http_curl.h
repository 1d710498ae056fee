#pragma once
// The web request made with libcurl in this process: what quelin-fetch runs. Only quelin-fetch
// links libcurl, so that it and the libraries it brings (TLS, Kerberos, LDAP, SSH ...) never load
// into the client.

#include <memory>

#include "platform/http.h"

namespace quelin {

// Initialises libcurl for the process, so call it once, before any other thread uses curl.
// nullptr when libcurl cannot be initialised.
std::unique_ptr<IHttp> CreateInProcessHttp();

}  // namespace quelin
