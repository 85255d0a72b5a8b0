/*
 * Looks up each libcurl function by name in the library opened at run time and shares the
 * resulting table through curl().
 */
#include "net/curl_api.hpp"

namespace meridora::net {

// For easy_init this yields
// easy_init(lib.function<decltype(&::curl_easy_init)>("curl_easy_init")). The struct declares lib
// first, so it is open before these lookups run.
#define MERIDORA_CURL_FN(name) name(lib.function<decltype(&::curl_##name)>("curl_" #name))
CurlApi::CurlApi()
    : lib(MERIDORA_CURL_LIBRARY, "libcurl"),
      MERIDORA_CURL_FN(global_init),
      MERIDORA_CURL_FN(getdate),
      MERIDORA_CURL_FN(free),
      MERIDORA_CURL_FN(slist_append),
      MERIDORA_CURL_FN(slist_free_all),
      MERIDORA_CURL_FN(easy_init),
      MERIDORA_CURL_FN(easy_cleanup),
      MERIDORA_CURL_FN(easy_setopt),
      MERIDORA_CURL_FN(easy_pause),
      MERIDORA_CURL_FN(easy_strerror),
      MERIDORA_CURL_FN(easy_escape),
      MERIDORA_CURL_FN(multi_init),
      MERIDORA_CURL_FN(multi_cleanup),
      MERIDORA_CURL_FN(multi_add_handle),
      MERIDORA_CURL_FN(multi_remove_handle),
      MERIDORA_CURL_FN(multi_perform),
      MERIDORA_CURL_FN(multi_poll),
      MERIDORA_CURL_FN(multi_info_read),
      MERIDORA_CURL_FN(multi_strerror) {}
#undef MERIDORA_CURL_FN

const CurlApi& curl() {
    static const CurlApi api;
    return api;
}

}  // namespace meridora::net
