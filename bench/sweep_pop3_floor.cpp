// The plainest POP3 client for the sweep benchmark: libcurl on one connection, UIDL and then
// one TOP n 0 per message, each header only counted. What a sweep does, without deciding.
//   sweep_pop3_floor URL USER PASSWORD CAFILE
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static size_t Collect(char *data, size_t size, size_t count, void *user)
{
    ((std::string *)user)->append(data, size * count);
    return size * count;
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    CURL *c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, argv[1]);
    curl_easy_setopt(c, CURLOPT_USERNAME, argv[2]);
    curl_easy_setopt(c, CURLOPT_PASSWORD, argv[3]);
    curl_easy_setopt(c, CURLOPT_CAINFO, argv[4]);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "UIDL");
    if (curl_easy_perform(c) != CURLE_OK)
        return 1;
    long n = 0;
    for (size_t p = 0; (p = body.find('\n', p)) != std::string::npos; ++p)
        ++n;
    size_t bytes = 0;
    for (long i = 1; i <= n; ++i) {
        body.clear();
        std::string top = "TOP " + std::to_string(i) + " 0";
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, top.c_str());
        if (curl_easy_perform(c) != CURLE_OK)
            return 1;
        bytes += body.size();
    }
    curl_easy_cleanup(c);
    std::printf("%ld headers, %zu bytes\n", n, bytes);
    return 0;
}
