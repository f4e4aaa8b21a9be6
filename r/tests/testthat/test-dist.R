# The distribution functions: every value equals the command line's `dist --json` for the same
# arguments, and the R conventions (recycling, missing values, tails, warnings) hold.

dist_cases <- list(
  list(name = "range", p = function(x, ...) pzrange(x, 3, 10, ...), q = function(x, ...) qzrange(x, 3, 10, ...),
       args = c("range", "--k", "3", "--df", "10")),
  list(name = "range, infinite df", p = function(x, ...) pzrange(x, 5, Inf, ...),
       q = function(x, ...) qzrange(x, 5, Inf, ...), args = c("range", "--k", "5")),
  list(name = "group range", p = function(x, ...) pzgrouprange(x, c(3, 2), 20, mult = c(1, 2), ...),
       q = function(x, ...) qzgrouprange(x, c(3, 2), 20, mult = c(1, 2), ...),
       args = c("group-range", "--sizes", "3,2", "--mult", "1,2", "--df", "20")),
  list(name = "dunnett", p = function(x, ...) pzdunnett(x, c(0.5, 0.7, 0.6), 27, ...),
       q = function(x, ...) qzdunnett(x, c(0.5, 0.7, 0.6), 27, ...),
       args = c("dunnett", "--lambda", "0.5,0.7,0.6", "--df", "27")),
  list(name = "dunnett one-sided", p = function(x, ...) pzdunnett(x, 0.7071067811865476, 20, mult = 4, sides = 1, ...),
       q = function(x, ...) qzdunnett(x, 0.7071067811865476, 20, mult = 4, sides = 1, ...),
       args = c("dunnett", "--lambda", "0.7071067811865476", "--mult", "4", "--sides", "1", "--df", "20")),
  list(name = "smm", p = function(x, ...) pzsmm(x, 4, 12, sigma = c(1, 2), mult = c(2, 2), ...),
       q = function(x, ...) qzsmm(x, 4, 12, sigma = c(1, 2), mult = c(2, 2), ...),
       args = c("smm", "--m", "4", "--sigma", "1,2", "--mult", "2,2", "--df", "12")),
  list(name = "anom", p = function(x, ...) pzanom(x, 4, 30, weights = c(1, 2, 3, 4), ...),
       q = function(x, ...) qzanom(x, 4, 30, weights = c(1, 2, 3, 4), ...),
       args = c("anom", "--k", "4", "--weights", "1,2,3,4", "--df", "30")))

cli_values <- function(args) {
  run <- cli(c("dist", args, "--json"))
  expect_equal(run$status, 0L, info = paste(args, collapse = " "))
  vapply(run$out$results, function(r) if (is.null(r$x) || is.null(r$p)) NA_real_ else
    if ("--quantile" %in% args) r$x else r$p, numeric(1))
}

test_that("every family equals the command line, probabilities and quantiles, plain and precise", {
  x <- c(0.7, 1.9, 2.6, 3.3, 4.4)
  p <- c(0.05, 0.5, 0.9, 0.95, 0.999)
  for (case in dist_cases) {
    expect_identical(case$p(x), cli_values(c(case$args, "--cdf", paste(x, collapse = ","))), info = case$name)
    expect_identical(case$q(p), cli_values(c(case$args, "--quantile", paste(p, collapse = ","))), info = case$name)
    expect_identical(case$q(p, precise = TRUE),
                     cli_values(c(case$args, "--quantile", paste(p, collapse = ","), "--precise")), info = case$name)
  }
})

test_that("arguments recycle; k and df vary by element; NA and NaN pass through", {
  expect_identical(pzrange(c(3, 3.5), c(3, 4, 5, 6), c(10, Inf)),
                   c(pzrange(3, 3, 10), pzrange(3.5, 4, Inf), pzrange(3, 5, 10), pzrange(3.5, 6, Inf)))
  out <- pzrange(c(3, NA, NaN, 3), c(3, 3, 3, NA), 10)
  expect_identical(is.na(out), c(FALSE, TRUE, TRUE, TRUE))
  expect_true(is.nan(out[3]) && !is.nan(out[2]))
  expect_identical(qzrange(c(0, 1, NA), 3, 10), c(0, Inf, NA))
  expect_identical(pzrange(c(-Inf, Inf), 3, 10), c(0, 1))
  expect_identical(qzdunnett(0, 0.5, 10, mult = 3, sides = 1), -Inf)
  expect_identical(pzrange(numeric(0), 3, 10), numeric(0))
  m <- matrix(c(2, 3, 4, 5), 2)
  expect_identical(dim(pzrange(m, 3, 10)), c(2L, 2L))
})

test_that("tails and logarithms are the lower tail's complement and logarithm", {
  q <- c(2, 3.5, 5)
  lower <- pzanom(q, 3, 15)
  expect_identical(pzanom(q, 3, 15, lower.tail = FALSE), 1 - lower)
  expect_identical(pzanom(q, 3, 15, log.p = TRUE), log(lower))
  expect_identical(qzrange(0.05, 4, 20, lower.tail = FALSE), qzrange(0.95, 4, 20))
  expect_equal(qzrange(log(0.95), 4, 20, log.p = TRUE), qzrange(0.95, 4, 20), tolerance = 1e-12)
})

test_that("the one-factor maximum from group sizes is the maximum from their loadings", {
  sizes <- c(10, 6, 8, 12)
  loadings <- sqrt(c(10, 8, 12) / (c(10, 8, 12) + 6))
  expect_identical(qzdunnett(0.95, df = 30, sizes = sizes, control = 2), qzdunnett(0.95, loadings, 30))
  expect_identical(pzdunnett(2.5, df = 30, sizes = sizes, control = 2, sides = 1),
                   pzdunnett(2.5, loadings, 30, sides = 1))
})

test_that("bad arguments: NaN with R's warning by element, an error naming a bad list", {
  expect_warning(out <- qzrange(c(0.95, 1.5, -0.1), 3, 10), "NaNs produced")
  expect_identical(is.nan(out), c(FALSE, TRUE, TRUE))
  expect_warning(out <- pzrange(3, c(3, 1, 2.5), c(10, 10, 10)), "NaNs produced")
  expect_identical(is.nan(out), c(FALSE, TRUE, TRUE))
  expect_warning(out <- pzsmm(2, 3, c(10, 0)), "NaNs produced")
  expect_identical(is.nan(out), c(FALSE, TRUE))
  expect_error(pzdunnett(2, c(0.5, 1.5), 10), "loadings")
  expect_error(pzanom(2, 3, 10, weights = c(1, 2)), "weights")
  expect_error(pzgrouprange(2, c(3, NA), 10), "sizes")
  expect_error(pzdunnett(2, df = 10, sizes = c(5, 5), control = 3), "control")
  expect_error(pzrange(2, 3), "df")
  expect_error(qzrange(0.9, 3, 10, precise = NA), "precise")
})

test_that("the studentized range agrees with ptukey and qtukey within their accuracy", {
  g <- expand.grid(q = c(0.5, 1, 2, 3, 4, 6), k = c(2, 3, 5, 10, 20), df = c(5, 10, 30, 120, Inf))
  expect_lt(max(abs(pzrange(g$q, g$k, g$df) - ptukey(g$q, g$k, g$df))), 1e-7)
  # qtukey is documented as accurate to the 4th decimal place.
  p <- expand.grid(p = c(0.9, 0.95, 0.99), k = c(2, 3, 5, 10, 20), df = c(5, 10, 30, 120, Inf))
  expect_lt(max(abs(qzrange(p$p, p$k, p$df, precise = TRUE) - qtukey(p$p, p$k, p$df))), 1e-3)
})
