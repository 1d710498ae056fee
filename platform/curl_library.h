#pragma once
// libcurl, loaded when the first request needs it rather than with the program: it and the
// libraries it brings (TLS, Kerberos, LDAP, SSH ...) take about 6 MB and several milliseconds to
// map and relocate, which the start of the window need not pay. The declarations still come from
// curl's own header, so every call is checked against them.

#include <curl/curl.h>

#include <string>

namespace quelin {

struct CurlLibrary {
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_perform) easyPerform;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
};

// The process's libcurl, loaded and initialised (curl_global_init) by the first call from any
// thread; it stays until the process ends. nullptr when it cannot be loaded or initialised, with
// the reason in `error`.
const CurlLibrary* Curl(std::string& error);

}  // namespace quelin
