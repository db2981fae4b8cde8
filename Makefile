.PHONY: run stop test lint bench fuzz

# Installs what is missing, builds, prepares the database and serves the site.
run:
	bash scripts/run.sh

# Stops the PostgreSQL cluster that make run started; its data stays.
stop:
	bash scripts/stop.sh

# Installs what is missing, builds with sanitizers and runs every test;
# T=REGEX runs only the cases whose names match.
test:
	bash scripts/test.sh

# clang-tidy over the sources, and the format check.
lint:
	bash scripts/lint.sh

# Measures the server against nginx and the template engine against a copy.
bench:
	bash bench/run.sh

# Runs every fuzz target for FUZZ_SECONDS (default 60) each.
fuzz:
	bash scripts/fuzz.sh
