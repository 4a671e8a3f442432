# Update manifest, version and signature rules: sources and tests.
