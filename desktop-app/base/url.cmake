# The WHATWG URL parser and application/x-www-form-urlencoded: sources, tests, fuzzer, benchmark.
