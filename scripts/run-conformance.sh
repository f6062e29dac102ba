#!/usr/bin/env bash
# The tool-server protocol's own conformance suite (tests/mcp/conformance, pinned in its lock
# file) against the program's client: the scenarios that apply, each through orlo-mcp-client,
# which starts the scenario's server over streamable HTTP with the program's code. The suite
# needs Node 22 or newer; it runs on the Node of the npm package `node` installed beside it.
# Each run's results stay in <build>/conformance/<time>/. Scenarios the program does not take
# part in are listed with their reason in tests/mcp/conformance/expected-failures.yml.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
suite="$root/tests/mcp/conformance"
node="$suite/node_modules/.bin/node"
cli="$suite/node_modules/@modelcontextprotocol/conformance/dist/index.js"
out="$build/conformance/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$out"
status=0
for scenario in initialize tools_call sse-retry; do
  # The suite's exit code alone passes a client that did nothing (no check failed): the
  # scenario's own verdict must say it passed.
  if "$node" "$cli" client --command "$build/orlo-mcp-client" --scenario "$scenario" \
    --expected-failures "$suite/expected-failures.yml" -o "$out" >"$out/$scenario.log" 2>&1 &&
    grep -q "OVERALL: PASSED" "$out/$scenario.log"; then
    echo "conformance scenario $scenario: passed"
  else
    echo "conformance scenario $scenario: FAILED (log: $out/$scenario.log)"
    tail -n 40 "$out/$scenario.log"
    status=1
  fi
done
echo "conformance results: $out"
exit $status
