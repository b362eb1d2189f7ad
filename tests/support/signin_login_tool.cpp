// A stand-in for the external login tool of the sign-in tests (tests/signin/SignInFlowTest.cpp).
// Appends one line with its arguments (after the program name, separated by "|") to the file named by
// KV_LOGIN_TOOL_RECORD, sleeps "--sleep-ms=N" milliseconds if asked, then exits with the number given
// as "--exit=N" (0 without one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

int main(int argc, char** argv) {
    int exitCode = 0;
    int sleepMs = 0;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += "|";
        line += argv[i];
        if (std::strncmp(argv[i], "--exit=", 7) == 0) exitCode = std::atoi(argv[i] + 7);
        if (std::strncmp(argv[i], "--sleep-ms=", 11) == 0) sleepMs = std::atoi(argv[i] + 11);
    }
    if (const char* record = std::getenv("KV_LOGIN_TOOL_RECORD")) {
        if (FILE* file = std::fopen(record, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
    if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return exitCode;
}
