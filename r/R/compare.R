# zcompare(): simultaneous comparisons of k estimated means, from the estimates and their
# covariance, from a linear model fit (lm, aov) and a factor of it, or from an emmeans grid. Every
# request runs through the code of `zuvarta compare` (and, for a one-way fit, `zuvarta anova`), so
# the result's json is the object the command line prints with --json for the same request.

.zu_types <- c(pairs = "pairs", control = "control", dunnett = "control", "control-upper" = "control-upper",
               "control-lower" = "control-lower", anom = "anom", means = "means")
.zu_methods <- c(exact = "exact", bonferroni = "bonferroni", sidak = "sidak", smm = "smm", scheffe = "scheffe",
                 simulate = "simulate", t = "t", tukey = "exact", hsd = "exact")
.zu_sides <- c(B = "B", "two-sided" = "B", L = "L", less = "L", U = "U", greater = "U")

.zu_string <- function(name, value) {
  if (!is.character(value) || length(value) != 1L || is.na(value))
    stop(name, ": a single string is required", call. = FALSE)
  value
}

.zu_integer <- function(name, value, lowest = 0) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) || value < lowest ||
      value > .Machine$integer.max)
    stop(name, ": an integer of at least ", lowest, " is required, got ", deparse(value), call. = FALSE)
  as.integer(value)
}

.zu_level <- function(name, value) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value))
    stop(name, ": a number in (0, 1) is required", call. = FALSE)
  as.numeric(value)
}

# The request keys shared by every form of zcompare: type, method, alpha, sidedness, step-down and
# simulation settings. letters: whether to build the letter display (default: for all pairs).
.zu_settings <- function(type, method, alpha, sidedness, step_down, seed, accuracy, letters, anova) {
  type <- .zu_string("type", type)
  method <- .zu_string("method", method)
  key <- gsub("_", "-", tolower(type))
  if (!key %in% names(.zu_types) || (anova && key == "means")) {
    known <- setdiff(names(.zu_types), if (anova) "means")
    stop("type: unknown comparison type '", type, "' (known: ", paste(known, collapse = ", "), ")",
         if (anova && key == "means") "; 'means' is for estimates, not for a model's factor", call. = FALSE)
  }
  if (!tolower(method) %in% names(.zu_methods))
    stop("method: unknown method '", method, "' (known: ", paste(names(.zu_methods), collapse = ", "), ")",
         call. = FALSE)
  type_name <- .zu_types[[key]]
  if (tolower(method) %in% c("tukey", "hsd") && type_name != "pairs")
    stop("method: '", method, "' compares all pairs; it does not go with type '", type, "'", call. = FALSE)
  sidedness <- .zu_string("sidedness", sidedness)
  if (!sidedness %in% names(.zu_sides))
    stop("sidedness: '", sidedness, "' is none of 'two-sided', 'less', 'greater' ('B', 'L', 'U')", call. = FALSE)
  request <- list(comparisonType = type_name, method = .zu_methods[[tolower(method)]], alpha = .zu_level("alpha", alpha),
                  sidedness = .zu_sides[[sidedness]])
  step_down <- .zu_integer("step_down", step_down)
  if (step_down > 0L) request$stepDown <- step_down
  if (!is.null(seed)) request$seed <- .zu_integer("seed", seed)
  if (!is.null(accuracy)) request$accuracy <- .zu_level("accuracy", accuracy)
  if (is.null(letters)) letters <- type_name == "pairs"
  list(request = request, letters = .zu_flag("letters", letters))
}

.zu_number <- function(value) {
  if (is.null(value)) return(NA_real_)
  if (is.character(value)) return(switch(value, I = Inf, M = -Inf, NA_real_))
  as.numeric(value)
}

# The result object of a run (raw: the list .zu_run_request returns). rerun(alpha, letters) runs
# the same request again at another level or with the letter display.
.zu_result <- function(raw, rerun, call) {
  j <- raw$object
  rows <- j$comparisons
  column <- function(key) vapply(rows, function(r) .zu_number(r[[key]]), numeric(1))
  lower <- column("lower")
  upper <- column("upper")
  # The limit a one-sided comparison does not test is null in the JSON: it is infinite.
  if (raw$untested == "lower") lower[] <- -Inf
  if (raw$untested == "upper") upper[] <- Inf
  means <- lapply(rows, function(r) as.integer(unlist(r$means)) + 1L)
  result <- list(
    estimate = column("estimate"), stderr = column("stderr"), statistic = column("t"), pvalue = column("pAdjusted"),
    lower = lower, upper = upper, names = as.character(unlist(raw$names)), means = means,
    critical_value = .zu_number(j$criticalValue), alpha = as.numeric(j$alpha),
    df = if (is.null(j$df)) Inf else as.numeric(j$df), type = j$comparisonType, method = j$method,
    method_description = raw$method_description, sidedness = j$sidedness,
    journal = data.frame(severity = vapply(j$journal, function(l) as.integer(l$severity), integer(1)),
                         text = vapply(j$journal, function(l) l$text, character(1)), stringsAsFactors = FALSE),
    step_down = j$stepDown, simulation = j$simulation,
    warnings = as.character(unlist(raw$warnings)), notes = as.character(unlist(raw$notes)),
    json = raw$json, text = raw$text, call = call)
  if (!is.null(j$groups)) {
    result$groups <- data.frame(n = vapply(j$groups, function(g) as.integer(g$n), integer(1)),
                                mean = vapply(j$groups, function(g) .zu_number(g$mean), numeric(1)),
                                row.names = vapply(j$groups, function(g) g$label, character(1)))
    result$mse <- .zu_number(j$mse)
    result$df_error <- as.numeric(j$dfError)
    result$observations <- as.integer(j$observations)
    result$labels <- rownames(result$groups)
  } else {
    labels <- character(0)
    for (r in rows) {
      if (!is.null(r$labels)) labels[unlist(r$means) + 1L] <- unlist(r$labels)
    }
    count <- max(0L, unlist(means))
    if (length(labels) < count) labels[count] <- NA_character_
    missing <- is.na(labels)
    labels[missing] <- as.character(seq_len(count))[missing]
    result$labels <- labels
  }
  result$letters <- if (is.null(raw$letters)) NULL else
    stats::setNames(sub(" +$", "", unlist(raw$letters)), result$labels[unlist(j$letters$order) + 1L])
  result$significant <- !is.na(result$pvalue) & result$pvalue < result$alpha
  result$.rerun <- rerun
  class(result) <- "zcomparison"
  if (!is.null(raw$failure)) {
    stop(structure(class = c("zuvarta_computation_error", "error", "condition"),
                   list(message = raw$failure, call = call, result = result)))
  }
  for (text in result$warnings)
    warning(structure(class = c("zuvarta_warning", "warning", "condition"), list(message = text, call = call)))
  result
}

# Runs a request list and makes its result; request_fn(alpha, letters) gives the raw list.
.zu_runner <- function(request_fn, alpha, letters, call) {
  rerun <- function(alpha, letters) .zu_result(request_fn(alpha, letters), rerun, call)
  rerun(alpha, letters)
}

zcompare <- function(estimates, ...) UseMethod("zcompare")

# estimates: k numbers (their names label the means); vcov: their k-by-k covariance matrix or its
# packed lower triangle (k(k+1)/2 numbers); df: the error degrees of freedom (Inf: infinite).
# control: the control's position (1 to k) or its label. step_down: 0 single-step, 1 plain
# step-down, 2 and more logically constrained.
zcompare.default <- function(estimates, vcov, df, type = "pairs", method = "exact", alpha = 0.05,
                             sidedness = "two-sided", control = 1, step_down = 0, labels = NULL, letters = NULL,
                             seed = NULL, accuracy = NULL, ...) {
  call <- sys.call()
  if (...length() > 0L) stop("unknown argument(s): ", paste(names(list(...)), collapse = ", "), call. = FALSE)
  if (!is.numeric(estimates) || !is.null(dim(estimates)) && length(dim(estimates)) > 1L && min(dim(estimates)) > 1L)
    stop("estimates: a vector of k numbers is required", call. = FALSE)
  if (is.null(labels) && !is.null(names(estimates))) labels <- names(estimates)
  est <- as.numeric(estimates)
  k <- length(est)
  if (k == 0L) stop("estimates: at least one estimate is required", call. = FALSE)
  settings <- .zu_settings(type, method, alpha, sidedness, step_down, seed, accuracy, letters, anova = FALSE)
  request <- list(k = k, estimates = I(est))
  if (missing(vcov) || !is.numeric(vcov)) stop("vcov: a numeric covariance matrix is required", call. = FALSE)
  if (is.matrix(vcov)) {
    if (!all(dim(vcov) == k))
      stop(sprintf("vcov: a %d-by-%d matrix is required for %d estimates, got %d-by-%d", k, k, k, nrow(vcov),
                   ncol(vcov)), call. = FALSE)
    request$covarianceMatrix <- lapply(seq_len(k), function(i) I(as.numeric(vcov[i, ])))
  } else {
    if (length(vcov) != k * (k + 1) / 2)
      stop(sprintf("vcov: the packed lower triangle of %d estimates has %d entries, got %d", k, k * (k + 1) / 2,
                   length(vcov)), call. = FALSE)
    request$covariance <- I(as.numeric(vcov))
  }
  if (missing(df) || is.null(df)) stop("df: required (Inf for infinite degrees of freedom)", call. = FALSE)
  if (!is.numeric(df) || length(df) != 1L || is.na(df))
    stop("df: a number is required (Inf: infinite degrees of freedom)", call. = FALSE)
  request$df <- if (is.infinite(df) && df > 0) "inf" else as.numeric(df)
  request <- c(request, settings$request)
  if (!is.null(labels)) {
    labels <- as.character(labels)
    if (length(labels) != k) stop(sprintf("labels: %d labels for %d estimates", length(labels), k), call. = FALSE)
    request$labels <- I(labels)
  }
  if (is.character(control)) {
    if (length(control) != 1L || is.null(labels) || !control %in% labels)
      stop("control: no mean labelled '", paste(control, collapse = ","), "'",
           if (!is.null(labels)) paste0(" (labels: ", paste(labels, collapse = ", "), ")"), call. = FALSE)
    control <- match(control, labels)
  }
  control <- .zu_integer("control", control, lowest = 1)
  if (control > k) stop(sprintf("control: a position from 1 to %d is required, got %d", k, control), call. = FALSE)
  request$control <- control - 1L
  .zu_runner(function(alpha, letters) {
    request$alpha <- alpha
    .zu_run_request(request, letters)
  }, request$alpha, settings$letters, call)
}

# A fit of lm or aov and the name of one of its factors. A one-way fit (response ~ factor) runs as
# `zuvarta anova` on the fit's data, groups in the order of the factor's levels. Any other fit
# compares the factor's estimated marginal means: the fit's predictions over the grid of all
# levels of its factors (numeric covariates at their mean), averaged with equal weights over the
# other factors, with their covariance from vcov(fit) and the fit's residual degrees of freedom.
zcompare.lm <- function(estimates, term, type = "pairs", method = "exact", alpha = 0.05, sidedness = "two-sided",
                        control = 1, step_down = 0, letters = NULL, seed = NULL, accuracy = NULL, ...) {
  call <- sys.call()
  if (...length() > 0L) stop("unknown argument(s): ", paste(names(list(...)), collapse = ", "), call. = FALSE)
  fit <- estimates
  if (missing(term)) stop("term: the name of a factor of the model is required", call. = FALSE)
  term <- .zu_string("term", term)
  mf <- stats::model.frame(fit)
  if (!term %in% names(fit$xlevels))
    stop("term: '", term, "' is not a factor of the model (factors: ",
         if (length(fit$xlevels)) paste(names(fit$xlevels), collapse = ", ") else "none", ")", call. = FALSE)
  levels <- fit$xlevels[[term]]
  if (is.character(control)) {
    if (length(control) != 1L || !control %in% levels)
      stop("control: no level '", paste(control, collapse = ","), "' of '", term, "' (levels: ",
           paste(levels, collapse = ", "), ")", call. = FALSE)
  } else {
    index <- .zu_integer("control", control, lowest = 1)
    if (index > length(levels))
      stop(sprintf("control: a position from 1 to %d is required, got %d", length(levels), index), call. = FALSE)
    control <- levels[index]
  }
  tt <- stats::terms(fit)
  response <- stats::model.response(mf)
  one_way <- identical(attr(tt, "term.labels"), term) && attr(tt, "intercept") == 1L && is.null(fit$weights) &&
    is.null(fit$offset) && is.null(stats::model.offset(mf)) && is.numeric(response) && is.null(dim(response)) &&
    !inherits(fit, "glm") && !inherits(fit, "mlm")
  if (one_way) {
    settings <- .zu_settings(type, method, alpha, sidedness, step_down, seed, accuracy, letters, anova = TRUE)
    group <- factor(mf[[term]], levels = levels)
    # The groups in the order of the levels: the rows sorted by level (stably, so that each group
    # keeps its observations in their order).
    o <- order(as.integer(group), method = "radix")
    y <- as.numeric(response)[o]
    g <- as.character(group)[o]
    response_name <- paste(deparse(tt[[2L]], width.cutoff = 500L), collapse = " ")
    return(.zu_runner(function(alpha, letters) {
      request <- settings$request
      request$alpha <- alpha
      .zu_run_anova(response_name, term, y, g, request, control, letters)
    }, settings$request$alpha, settings$letters, call))
  }
  means <- .zu_marginal_means(fit, term)
  df <- if (inherits(fit, "glm") && fit$family$family %in% c("binomial", "poisson")) Inf else stats::df.residual(fit)
  zcompare.default(means$estimates, means$vcov, df, type = type, method = method, alpha = alpha,
                   sidedness = sidedness, control = control, step_down = step_down, labels = names(means$estimates),
                   letters = letters, seed = seed, accuracy = accuracy)
}

# The estimated marginal means of a factor of a linear fit and their covariance (see zcompare.lm).
.zu_marginal_means <- function(fit, term) {
  tt <- stats::delete.response(stats::terms(fit))
  mf <- stats::model.frame(fit)
  variables <- all.vars(tt)
  grid <- list()
  for (v in variables) {
    if (!is.null(fit$xlevels[[v]])) {
      grid[[v]] <- fit$xlevels[[v]]
    } else if (is.numeric(mf[[v]]) && is.null(dim(mf[[v]]))) {
      grid[[v]] <- mean(mf[[v]])
    } else {
      stop("term: the marginal means need factors and numeric covariates; '", v, "' is neither", call. = FALSE)
    }
  }
  grid <- expand.grid(grid, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  for (v in names(fit$xlevels)) grid[[v]] <- factor(grid[[v]], levels = fit$xlevels[[v]])
  x <- stats::model.matrix(tt, grid, xlev = fit$xlevels, contrasts.arg = fit$contrasts)
  b <- stats::coef(fit)
  if (anyNA(b))
    stop("the fit has aliased coefficients (", paste(names(b)[is.na(b)], collapse = ", "),
         "): the marginal means of '", term, "' cannot be formed from it", call. = FALSE)
  levels <- fit$xlevels[[term]]
  weights <- t(vapply(levels, function(l) {
    rows <- grid[[term]] == l
    colMeans(x[rows, , drop = FALSE])
  }, numeric(ncol(x))))
  if (ncol(x) == 1L) weights <- t(weights)
  v <- stats::vcov(fit)
  list(estimates = stats::setNames(as.numeric(weights %*% b), levels),
       vcov = unname(weights %*% v %*% t(weights)))
}

# An emmeans grid (emmeans(fit, ~ factor)): its estimates, their covariance and degrees of freedom,
# the means labelled by the grid's levels. df overrides the grid's degrees of freedom (needed when
# they differ by mean).
zcompare.emmGrid <- function(estimates, type = "pairs", method = "exact", alpha = 0.05, sidedness = "two-sided",
                             control = 1, step_down = 0, letters = NULL, seed = NULL, accuracy = NULL, df = NULL, ...) {
  if (!requireNamespace("emmeans", quietly = TRUE)) stop("an emmeans grid needs the emmeans package", call. = FALSE)
  if (...length() > 0L) stop("unknown argument(s): ", paste(names(list(...)), collapse = ", "), call. = FALSE)
  grid <- estimates
  s <- as.data.frame(summary(grid))
  variables <- names(grid@levels)
  labels <- do.call(paste, c(lapply(s[variables], as.character), sep = " "))
  if (is.null(df)) {
    dfs <- unique(s$df)
    if (length(dfs) != 1L)
      stop("df: the grid's degrees of freedom differ by mean (", paste(format(dfs), collapse = ", "),
           "); give df", call. = FALSE)
    df <- if (is.na(dfs)) Inf else dfs
  }
  zcompare.default(stats::setNames(as.numeric(stats::predict(grid)), labels), unname(as.matrix(stats::vcov(grid))),
                   df, type = type, method = method, alpha = alpha, sidedness = sidedness, control = control,
                   step_down = step_down, letters = letters, seed = seed, accuracy = accuracy)
}

# The letter display as a named character vector (names: the means, from the largest estimate
# down; means that share a letter are not significantly different). Built on first use when the
# run did not build it.
zletters <- function(x) {
  if (!inherits(x, "zcomparison")) stop("x: a result of zcompare() is required", call. = FALSE)
  if (!is.null(x$letters)) return(x$letters)
  x$.rerun(x$alpha, TRUE)$letters
}
