#pragma once
// libcurl's functions, from the library opened on the first download (see
// core/shared_library.hpp for why it is not linked).

#include "core/shared_library.hpp"

#include <curl/curl.h>

namespace meridora::net {

struct CurlApi {
    SharedLibrary lib;
    CurlApi();
#define MERIDORA_CURL_FN(name) decltype(&::curl_##name) name
    MERIDORA_CURL_FN(global_init);
    MERIDORA_CURL_FN(getdate);
    MERIDORA_CURL_FN(free);
    MERIDORA_CURL_FN(slist_append);
    MERIDORA_CURL_FN(slist_free_all);
    MERIDORA_CURL_FN(easy_init);
    MERIDORA_CURL_FN(easy_cleanup);
    MERIDORA_CURL_FN(easy_setopt);
    MERIDORA_CURL_FN(easy_pause);
    MERIDORA_CURL_FN(easy_strerror);
    MERIDORA_CURL_FN(easy_escape);
    MERIDORA_CURL_FN(multi_init);
    MERIDORA_CURL_FN(multi_cleanup);
    MERIDORA_CURL_FN(multi_add_handle);
    MERIDORA_CURL_FN(multi_remove_handle);
    MERIDORA_CURL_FN(multi_perform);
    MERIDORA_CURL_FN(multi_poll);
    MERIDORA_CURL_FN(multi_info_read);
    MERIDORA_CURL_FN(multi_strerror);
#undef MERIDORA_CURL_FN
};

// Opened once, thread-safe; throws std::runtime_error (Polish) when libcurl can't be
// opened, and tries again on the next call.
const CurlApi& curl();

}  // namespace meridora::net
