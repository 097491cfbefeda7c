/*
 * Turns a setting into strings that come out equal when two settings lead to the same place. When
 * the system cannot resolve a setting, its own text is used, so neither function returns an empty
 * set.
 */
#include "host/lines/line_identity.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace host {

std::set<std::string> device_identity(const std::string& path) {
    struct stat st;
    // stat follows links, so a /dev/serial/by-id name and the /dev/ttyUSB0 it leads to give the
    // same number.
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return {"device " + std::to_string((unsigned long long)st.st_rdev)};
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return {std::string("path ") + resolved};
    return {"path " + path};
}

std::set<std::string> address_identity(const std::string& host_port) {
    std::set<std::string> found;
    // The last colon splits, so [::1]:23 gives [::1] and 23; the brackets come off below for the
    // lookup.
    size_t colon = host_port.rfind(':');
    std::string host = host_port.substr(0, colon == std::string::npos ? host_port.size() : colon);
    std::string service = colon == std::string::npos ? "" : host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (!host.empty() && !service.empty() && getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            char ip[NI_MAXHOST], port[NI_MAXSERV];
            if (getnameinfo(a->ai_addr, a->ai_addrlen, ip, sizeof ip, port, sizeof port,
                            NI_NUMERICHOST | NI_NUMERICSERV) == 0)
                found.insert(std::string("address ") + ip + " " + port);
        }
        freeaddrinfo(list);
    }
    // Also reached with no colon, an empty host or an empty port, where no lookup is made.
    if (found.empty()) {
        std::string text = host_port;
        for (char& c : text) c = (char)std::tolower((unsigned char)c);
        found.insert("address " + text);
    }
    return found;
}

} // namespace host
