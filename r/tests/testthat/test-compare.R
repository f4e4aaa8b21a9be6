# zcompare gives what `zuvarta compare` and `zuvarta anova` print for the same request: the JSON
# object, the readable report, the warnings and the failures; and the result object reads it.

EST <- c(5.032, 4.661, 5.526)
COV <- diag(0.03885959, 3)
LABELS <- c("ctrl", "trt1", "trt2")
BASE <- list(k = 3, estimates = EST, covarianceMatrix = lapply(1:3, function(i) COV[i, ]), df = 27, labels = LABELS)
CORRELATED <- matrix(c(1.0, 0.3, 0.2, 0.1, 0.3, 1.5, 0.25, 0.0, 0.2, 0.25, 0.8, 0.3, 0.1, 0.0, 0.3, 1.2), 4)
PACKED <- unlist(lapply(1:4, function(i) CORRELATED[i, 1:i]))
NOT_POSITIVE <- matrix(c(1, 2, 0, 2, 1, 0, 0, 0, 1), 3)
with_keys <- function(base, ...) modifyList(base, list(...))

# (name, request as the command line reads it, --letters, the same request in R)
compare_cases <- list(
  list("pairs, letters", BASE, TRUE, function() zcompare(EST, COV, 27, labels = LABELS)),
  list("control-upper by label", with_keys(BASE, comparisonType = "control-upper", control = 1), FALSE,
       function() zcompare(EST, COV, 27, labels = LABELS, type = "control_upper", control = "trt1")),
  list("anom, bonferroni, alpha", with_keys(BASE, comparisonType = -5, method = -1, alpha = 0.1), FALSE,
       function() zcompare(setNames(EST, LABELS), COV, 27, type = "anom", method = "bonferroni", alpha = 0.1)),
  list("means, sidak, lower, infinite df",
       list(k = 3, estimates = EST, covarianceMatrix = BASE$covarianceMatrix, comparisonType = "means",
            method = "sidak", sidedness = "L"), FALSE,
       function() zcompare(EST, COV, Inf, type = "means", method = "sidak", sidedness = "less", letters = FALSE)),
  list("correlated, packed, scheffe", list(k = 4, estimates = c(1, 2.5, 0.5, 4), covariance = PACKED, df = 12,
                                           method = "scheffe"), FALSE,
       function() zcompare(c(1, 2.5, 0.5, 4), PACKED, 12, method = "scheffe", letters = FALSE)),
  list("correlated control, exact", list(k = 4, estimates = c(1, 2.5, 0.5, 4),
                                         covarianceMatrix = lapply(1:4, function(i) CORRELATED[i, ]), df = 12,
                                         comparisonType = "control", control = 2), FALSE,
       function() zcompare(c(1, 2.5, 0.5, 4), CORRELATED, 12, type = "dunnett", control = 3)),
  list("not positive definite: a warning", list(k = 3, estimates = c(1, 2, 3),
                                                covarianceMatrix = lapply(1:3, function(i) NOT_POSITIVE[i, ]),
                                                df = 10), FALSE,
       function() zcompare(c(1, 2, 3), NOT_POSITIVE, 10, letters = FALSE)),
  list("simulation", with_keys(BASE, method = "simulate", seed = 7), FALSE,
       function() zcompare(EST, COV, 27, labels = LABELS, method = "simulate", seed = 7, letters = FALSE)),
  list("step-down passes through", with_keys(BASE, stepDown = 1), FALSE,
       function() zcompare(EST, COV, 27, labels = LABELS, step_down = 1, letters = FALSE)))

# The R call answers as the command does: the same JSON and warnings on success (exit 0), an error
# of class zuvarta_computation_error with the same JSON on a failed computation (exit 1), an error
# with the command's message on bad input (exit 2). Returns the result on success.
expect_same_as_cli <- function(args, call, input = NULL, name = "") {
  run <- cli(c(args, "--json"), input = input)
  prefix <- paste0("zuvarta ", args[1], ": ")
  lines <- sub(prefix, "", grep(prefix, strsplit(run$err, "\n")[[1]], fixed = TRUE, value = TRUE), fixed = TRUE)
  if (run$status == 2L) {
    expect_error(call(), sub("^[^:]*: ", "", lines[1]), fixed = TRUE, info = name)
    return(invisible(NULL))
  }
  if (run$status == 1L) {
    failure <- tryCatch(call(), zuvarta_computation_error = function(e) e)
    expect_s3_class(failure, "zuvarta_computation_error")
    expect_identical(conditionMessage(failure), lines[1], info = name)
    expect_identical(parsed(failure$result$json), run$out, info = name)
    return(invisible(NULL))
  }
  expect_identical(run$status, 0L, info = paste(name, run$err))
  caught <- character(0)
  result <- withCallingHandlers(call(), zuvarta_warning = function(w) {
    caught <<- c(caught, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(parsed(result$json), run$out, info = name)
  expect_identical(caught, sub("^warning: ", "", grep("^warning: ", lines, value = TRUE)), info = name)
  expect_identical(result$notes, sub("^note: ", "", grep("^note: ", lines, value = TRUE)), info = name)
  result
}

test_that("zcompare on estimates equals `zuvarta compare`", {
  for (case in compare_cases) {
    request <- jsonlite::toJSON(case[[2]], auto_unbox = TRUE, digits = NA)
    args <- c("compare", "-", if (case[[3]]) "--letters")
    expect_same_as_cli(args, case[[4]], input = request, name = case[[1]])
  }
})

test_that("zcompare on a one-way fit equals `zuvarta anova`, report included", {
  plant <- read.csv(data_path("data/plant_growth.csv"))
  chick <- read.csv(data_path("data/chick_weights.csv"))
  # The command line keeps the groups in their order of appearance; so do these factors.
  chick$feed <- factor(chick$feed, levels = unique(chick$feed))
  cases <- list(
    list("data/plant_growth.csv", c("--response", "weight", "--group", "group", "--letters"),
         function() zcompare(aov(weight ~ group, plant), "group")),
    list("data/plant_growth.csv", c("--response", "weight", "--group", "group", "--type", "control", "--control", "trt2"),
         function() zcompare(lm(weight ~ group, plant), "group", type = "control", control = "trt2")),
    list("data/chick_weights.csv", c("--response", "weight", "--group", "feed", "--type", "anom"),
         function() zcompare(aov(weight ~ feed, chick), "feed", type = "anom")),
    list("data/chick_weights.csv", c("--response", "weight", "--group", "feed", "--method", "tukey", "--alpha", "0.01",
                                     "--letters"),
         function() zcompare(aov(weight ~ feed, chick), "feed", method = "tukey", alpha = 0.01)),
    list("data/chick_weights.csv", c("--response", "weight", "--group", "feed", "--type", "control-lower", "--control",
                                     "casein", "--method", "sidak"),
         function() zcompare(aov(weight ~ feed, chick), "feed", type = "control-lower", control = "casein",
                             method = "sidak")))
  for (case in cases) {
    args <- c("anova", case[[1]], case[[2]])
    result <- expect_same_as_cli(args, case[[3]], name = paste(case[[2]], collapse = " "))
    expect_identical(paste0(paste(capture.output(print(result)), collapse = "\n")), cli(args)$out)
  }
})

test_that("the result reads the run: table, limits at another level, letters, one-sided limits", {
  result <- zcompare(EST, COV, 27, labels = LABELS)
  rows <- parsed(result$json)$comparisons
  expect_identical(result$pvalue, vapply(rows, function(r) r$pAdjusted, 0))
  expect_identical(result$names, c("ctrl - trt1", "ctrl - trt2", "trt1 - trt2"))
  frame <- as.data.frame(result)
  expect_identical(names(frame), c("first", "second", "estimate", "stderr", "t", "lower", "upper", "p.adj",
                                   "significant"))
  expect_identical(frame$lower, vapply(rows, function(r) r$lower, 0))
  expect_identical(frame$significant, c(FALSE, FALSE, TRUE))
  expect_identical(result$letters, c(trt2 = "A", ctrl = "A B", trt1 = "  B"))
  wider <- confint(result, level = 0.99)
  again <- zcompare(EST, COV, 27, labels = LABELS, alpha = 0.01)
  expect_identical(unname(wider[, "lwr"]), again$lower)
  expect_true(all(wider[, "lwr"] < confint(result)[, "lwr"]))
  upper <- zcompare(EST, COV, 27, labels = LABELS, type = "control-upper")
  expect_true(all(is.infinite(confint(upper)[, "upr"])))
  # Letters not built by the run are built on first use.
  control <- zcompare(EST, COV, 27, labels = LABELS, type = "control")
  expect_null(control$letters)
  expect_setequal(names(zletters(control)), LABELS)
  s <- capture.output(print(summary(result)))
  expect_true(any(grepl("^trt1 - trt2 .*-3\\.10", s)))
})

test_that("the letters are the display the report shows", {
  # Sizes 200, 200 and 2: the runs display gives B's letter to A and C, which differ; the letters
  # are those of the insert-and-absorb display, and no conflict is warned about.
  d <- read.csv(data_path("tests/cli/data/absorb_200_200_2.csv"))
  d$variety <- factor(d$variety, levels = unique(d$variety))
  args <- c("anova", "tests/cli/data/absorb_200_200_2.csv", "--response", "yield", "--group", "variety",
            "--method", "tukey", "--letters")
  result <- expect_same_as_cli(args, function() zcompare(aov(yield ~ variety, d), "variety", method = "tukey"))
  expect_identical(parsed(result$json)$letters$display, "insert-and-absorb")
  sets <- lapply(result$letters, function(x) strsplit(gsub(" ", "", x), "")[[1]])
  expect_length(intersect(sets$A, sets$C), 0)
  expect_true(length(intersect(sets$B, sets$A)) > 0 && length(intersect(sets$B, sets$C)) > 0)
})

test_that("bad arguments are errors naming the argument", {
  plant <- data.frame(weight = c(4.17, 5.58, 5.18, 4.81, 4.17, 4.41, 6.31, 5.12, 5.54), group = rep(c("a", "b", "c"), each = 3))
  cases <- list(
    list(function() zcompare(EST, COV), "df: required"),
    list(function() zcompare(EST, diag(2), 27), "vcov: a 3-by-3 matrix"),
    list(function() zcompare(EST, c(1, 0, 1), 27), "vcov: the packed lower triangle of 3"),
    list(function() zcompare(EST, matrix(c(1, 0, 0, 0.5, 1, 0, 0, 0, 1), 3), 27), "vcov: not symmetric"),
    list(function() zcompare(c(1, Inf, 2), COV, 27), "estimates: entries must be finite"),
    list(function() zcompare(EST, COV, 27, type = "tukey"), "type: unknown comparison type"),
    list(function() zcompare(EST, COV, 27, method = "holm"), "method: unknown method"),
    list(function() zcompare(EST, COV, 27, alpha = 1.5), "alpha:"),
    list(function() zcompare(EST, COV, 27, sidedness = "both"), "sidedness:"),
    list(function() zcompare(EST, COV, 27, labels = LABELS, control = "trt9"), "control: no mean labelled"),
    list(function() zcompare(EST, COV, 27, type = "control", control = 5), "control:"),
    list(function() zcompare(EST, COV, 27, labels = c("a", "b")), "labels: 2 labels for 3"),
    list(function() zcompare(EST, COV, 27, step_down = -1), "step_down:"),
    list(function() zcompare(EST, COV, 27, colour = "red"), "unknown argument"),
    list(function() zcompare(aov(weight ~ group, plant), "feed"), "term: 'feed' is not a factor"),
    list(function() zcompare(aov(weight ~ group, plant), "group", control = "z"), "control: no level 'z'"),
    list(function() zcompare(aov(weight ~ group, plant), "group", type = "means"), "type: unknown"),
    list(function() zcompare(aov(weight ~ group, plant), "group", type = "control", method = "tukey"),
         "method: 'tukey' compares all pairs"))
  for (case in cases) expect_error(case[[1]](), case[[2]], fixed = TRUE)
})

test_that("a comparison without a usable standard error is a warning and NA", {
  expect_warning(broken <- zcompare(c(1, 2, 3), NOT_POSITIVE, 10, letters = FALSE), "no usable standard error",
                 class = "zuvarta_warning")
  expect_true(is.na(broken$pvalue[1]) && is.na(broken$lower[1]))
  expect_false(is.na(broken$pvalue[3]))
})

test_that("the plot draws one interval per comparison, the significant ones in red", {
  result <- zcompare(aov(weight ~ feed, chickwts), "feed")
  file <- tempfile(fileext = ".pdf")
  on.exit(unlink(file))
  grDevices::pdf(file)
  drawn <- plot(result)
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  expect_identical(nrow(drawn), 15L)
  expect_identical(drawn$from, result$lower)
  expect_identical(drawn$to, result$upper)
  expect_identical(drawn$colour == "#c81e1e", result$significant)
  expect_identical(drawn$y, 15:1)
  # A limit a one-sided comparison does not test is drawn to the edge of the plot.
  grDevices::pdf(file)
  upper <- plot(zcompare(aov(weight ~ feed, chickwts), "feed", type = "control-upper"))
  grDevices::dev.off()
  expect_true(all(is.finite(upper$to)) && all(upper$to > upper$from))
})

test_that("the package's version is the command line's", {
  expect_identical(strsplit(trimws(cli("--version")$out), " ")[[1]],
                   c("zuvarta", as.character(utils::packageVersion("zuvarta"))))
})
