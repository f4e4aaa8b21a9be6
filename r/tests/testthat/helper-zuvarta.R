# Shared helpers: the package itself (a missing package is an error, not a skipped test), the
# command line of the same build (ZUVARTA_CLI, else build/zuvarta of the source tree) run with
# --json, and the source tree's data files (ZUVARTA_SOURCE, else two levels above these tests).
library(zuvarta)

source_tree <- function() {
  root <- Sys.getenv("ZUVARTA_SOURCE", normalizePath(file.path(testthat::test_path(), "..", "..", ".."), mustWork = FALSE))
  if (!file.exists(file.path(root, "cli", "run_request.h"))) stop("no zuvarta source tree at ", root, " (set ZUVARTA_SOURCE)")
  root
}

data_path <- function(relative) {
  path <- file.path(source_tree(), relative)
  if (!file.exists(path)) stop("data file ", path, " is missing")
  path
}

cli_program <- function() {
  program <- Sys.getenv("ZUVARTA_CLI", file.path(source_tree(), "build", "zuvarta"))
  if (!file.exists(program)) stop("the command line ", program, " is missing (build it, or set ZUVARTA_CLI)")
  program
}

# Runs the command line; returns list(status, out, err) with out parsed when --json is given.
cli <- function(args, input = NULL) {
  out_file <- tempfile()
  err_file <- tempfile()
  on.exit(unlink(c(out_file, err_file)))
  input_file <- NULL
  if (!is.null(input)) {
    input_file <- tempfile()
    writeLines(input, input_file)
    on.exit(unlink(input_file), add = TRUE)
  }
  status <- withr::with_dir(source_tree(), system2(cli_program(), shQuote(args), stdout = out_file, stderr = err_file,
                                                   stdin = if (is.null(input_file)) "" else input_file))
  out <- paste(readLines(out_file, warn = FALSE), collapse = "\n")
  if ("--json" %in% args && nzchar(out)) out <- jsonlite::fromJSON(out, simplifyVector = FALSE)
  list(status = status, out = out, err = paste(readLines(err_file, warn = FALSE), collapse = "\n"))
}

# The JSON text of a result (or of the command line) as a parsed list, for exact comparison.
parsed <- function(text) jsonlite::fromJSON(text, simplifyVector = FALSE)
