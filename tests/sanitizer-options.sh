# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Sourced by every script that runs a sanitized program (scripts/test.sh, tests/run-test.sh, the
# by-hand block of docs/testing.md): the sanitizers' options, set in this one place. Options set
# before keep their values; the TLS option below is added to them all the same.
tarn_tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A quarter of AddressSanitizer's default quarantine: use after free is still caught for the last
# 64 MB freed in a process, and the suite's many servers and children touch far fewer new pages
# (a third less processor time in the kill-and-restart tests).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$tarn_tests_dir/lsan.supp}
# GCC's sanitizer runtime up to GCC 13 intercepts __tls_get_addr and, for a dynamic TLS block
# that starts at one offset within its page, takes the two words before it for the header of
# glibc older than 2.25. Where a block lands there, the leak check's tracer reads garbage and
# dies with signal 11 ("LeakSanitizer has encountered a fatal error"), again on every run with
# the same memory layout. Leaks are still found without the interceptor.
for tarn_var in ASAN_OPTIONS LSAN_OPTIONS; do
    case ":${!tarn_var}:" in
    *:intercept_tls_get_addr=*) ;;
    *) export "$tarn_var=${!tarn_var:+${!tarn_var}:}intercept_tls_get_addr=0" ;;
    esac
done
unset tarn_var tarn_tests_dir
