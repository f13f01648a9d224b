// borvan-confined: runs a program confined as borvan-appserver's unit confines it, for the
// tests that start the service. No memory both writable and executable
// (MemoryDenyWriteExecute=yes), and only the system calls the unit's filter allows, any
// other failing with EPERM (SystemCallFilter=, SystemCallErrorNumber=EPERM); calls of
// another architecture end the process (SystemCallArchitectures=native).
//
//   borvan-confined SYSCALLS PROGRAM [ARGUMENTS...]
//
// SYSCALLS is a file of the allowed calls' names, one a line (names this machine does not
// know are skipped), or "-" for no filter.
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace {

bool filterCalls(const char* path)
{
    std::ifstream names(path);
    if (!names) {
        std::fprintf(stderr, "borvan-confined: no se puede leer %s\n", path);
        return false;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    for (std::string name; std::getline(names, name);) {
        const int call = name.empty() ? __NR_SCMP_ERROR : seccomp_syscall_resolve_name(name.c_str());
        if (call != __NR_SCMP_ERROR)
            seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    }
    const int loaded = seccomp_load(filter);
    seccomp_release(filter);
    if (loaded != 0)
        std::fprintf(stderr, "borvan-confined: seccomp_load: %s\n", std::strerror(-loaded));
    return loaded == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Uso: %s LLAMADAS PROGRAMA [ARGUMENTOS...]\n", argv[0]);
        return 2;
    }
    // A kernel older than 6.3 has no such rule (EINVAL): the service then runs without it,
    // as systemd's own MemoryDenyWriteExecute= still holds it to the rule under its unit.
    if (prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) != 0) {
        if (errno != EINVAL) {
            std::perror("borvan-confined: PR_SET_MDWE");
            return 1;
        }
        std::fputs("borvan-confined: este núcleo no impide la memoria escribible y ejecutable; se sigue sin esa regla\n", stderr);
    }
    if (std::strcmp(argv[1], "-") != 0 && !filterCalls(argv[1]))
        return 1;
    execv(argv[2], argv + 2);
    std::perror("borvan-confined: execv");
    return 127;
}
