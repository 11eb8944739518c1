// Checks a certificate signing request with the openssl command-line tool, as a certificate authority would.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace test {

struct OpensslVerdict {
    int status = -1;     // openssl's exit status: 0 when the request's signature verifies
    std::string output;  // what it printed: "verify OK" and the subject
};

// Writes the DER request to `dir` and runs `openssl req -verify` on it.
inline OpensslVerdict verify_csr_with_openssl(const std::vector<uint8_t>& csr, const std::string& dir) {
    const std::string path = dir + "/request.der";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(csr.data()), csr.size());
    OpensslVerdict verdict;
    FILE* openssl =
        popen(("openssl req -inform DER -in " + path + " -noout -verify -subject 2>&1").c_str(), "r");
    if (!openssl) return verdict;
    char chunk[256];
    while (fgets(chunk, sizeof(chunk), openssl))
        verdict.output += chunk;
    const int status = pclose(openssl);
    verdict.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return verdict;
}

}  // namespace test
