# The R examples of README.md print what the README shows: every ```r block followed by a ```text
# block is run and its output compared; the picture the README shows is there.

test_that("the README's R examples print what it shows", {
  text <- paste(readLines(data_path("README.md"), encoding = "UTF-8"), collapse = "\n")
  found <- regmatches(text, gregexpr("```r\n.*?```\n\n```text\n.*?```", text))[[1]]
  # As many as the README held when this test was written: a change in their number is deliberate,
  # not a pattern that silently stopped matching.
  expect_identical(length(found), 2L)
  for (example in found) {
    code <- sub("(?s)^```r\n(.*?)```\n\n```text\n.*$", "\\1", example, perl = TRUE)
    expected <- sub("(?s)^.*```text\n(.*)```$", "\\1", example, perl = TRUE)
    out <- capture.output(source(exprs = parse(text = code), local = new.env(), print.eval = TRUE))
    expect_identical(paste0(paste(out, collapse = "\n"), "\n"), expected, info = code)
  }
  expect_gt(file.size(data_path("docs/images/plant_growth_r.png")), 0)
})
