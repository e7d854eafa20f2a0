# Sourced by the suite scripts that count their own checks: one PASS or FAIL
# line a check, and the closing "N passed, M failed" with the exit status.
#   pass NAME            a check that held
#   fail NAME [WHY]      a check that did not, with what went wrong
#   finish               the time taken and the count; exits 1 when any failed
passed=0
failed=0
started=$SECONDS
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1${2:+: $2}"; }
finish() {
    echo "time: $((SECONDS - started)) s"
    echo "$passed passed, $failed failed"
    exit $((failed > 0 ? 1 : 0))
}
