# Distributions of the maximum statistics behind the exact methods, in R's d-p-q style.
#
# p*(q, ..., lower.tail = TRUE, log.p = FALSE) gives P(X <= q) (or P(X > q), or their logarithm);
# q*(p, ..., lower.tail = TRUE, log.p = FALSE, precise = FALSE) the quantile. The argument, the
# count (k of pzrange and pzanom, m of pzsmm) and df are recycled to the longest; list parameters
# (sizes, loadings, sigma, weights, mult) are fixed for the call. df = Inf is infinite degrees of
# freedom. Every element runs through the code of `zuvarta dist FAMILY`: NA in gives NA out; a
# probability outside [0, 1], or a count or df the family does not allow, gives NaN with the
# warning "NaNs produced", as R's own distribution functions do; an evaluation that fails gives
# NaN with a warning that counts them; a bad list parameter is an error naming it.
#
# Without precise, a quantile is the library's own root search, accurate to about 1e-5 relative
# in probability (1e-4 for analysis of means); precise = TRUE continues it until
# |P(q) - p| <= 1e-10. The upper tail is 1 - P(X <= q): its absolute accuracy is that of the
# distribution function (about 1e-10), so far in the tail it has few significant digits.

.zu_list <- function(name, value) {
  if (is.null(value)) return(numeric(0))
  if (!is.numeric(value)) stop(name, ": a vector of numbers is required", call. = FALSE)
  value <- as.numeric(value)
  if (!all(is.finite(value))) stop(name, ": every entry must be a finite number", call. = FALSE)
  value
}

.zu_flag <- function(name, value) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop(name, ": TRUE or FALSE is required", call. = FALSE)
  value
}

# The shared body of every p* and q* function. count is NULL for the families without one.
.zu_dist <- function(call, family, quantile, x, count, df, lower.tail, log.p, precise = FALSE,
                     sizes = NULL, mult = NULL, loadings = NULL, sigma = NULL, weights = NULL, sides = 2) {
  argument <- if (quantile) "p" else "q"
  if (missing(df) || is.null(df)) stop("df: required (Inf for infinite degrees of freedom)", call. = FALSE)
  for (a in list(list(argument, x), list(if (family == "smm") "m" else "k", count), list("df", df))) {
    if (!is.null(a[[2]]) && !is.numeric(a[[2]]) && !all(is.na(a[[2]])))
      stop(a[[1]], ": numbers are required", call. = FALSE)
  }
  lower.tail <- .zu_flag("lower.tail", lower.tail)
  log.p <- .zu_flag("log.p", log.p)
  precise <- .zu_flag("precise", precise)
  if (!is.numeric(sides) || length(sides) != 1L || !sides %in% c(1, 2))
    stop("sides: 1 or 2 is required", call. = FALSE)
  lengths <- c(length(x), length(df), if (!is.null(count)) length(count))
  if (any(lengths == 0L)) return(numeric(0))
  n <- max(lengths)
  xs <- rep_len(as.numeric(x), n)
  dfs <- rep_len(as.numeric(df), n)
  counts <- if (is.null(count)) numeric(0) else rep_len(as.numeric(count), n)
  missing <- is.na(xs) | is.na(dfs) | (if (is.null(count)) FALSE else is.na(counts))
  if (quantile) {
    # The lower-tail probability the library inverts.
    xs <- if (log.p && lower.tail) exp(xs) else if (log.p) -expm1(xs) else if (!lower.tail) 1 - xs else xs
  }
  outside <- !missing & quantile & (xs < 0 | xs > 1)
  run <- !missing & !outside
  result <- rep(NA_real_, n)
  # NA and NaN in give NA and NaN out, as R's arithmetic combines them.
  result[missing] <- (xs + dfs + if (is.null(count)) 0 else counts)[missing]
  result[outside] <- NaN
  nans <- any(outside)
  if (any(run)) {
    out <- .zu_evaluate(family, quantile, precise, xs[run], if (is.null(count)) numeric(0) else counts[run],
                        dfs[run], .zu_list("sizes", sizes), .zu_list("mult", mult), .zu_list("loadings", loadings),
                        .zu_list("sigma", sigma), .zu_list("weights", weights), as.integer(sides))
    values <- out$values
    if (!quantile) {
      if (!lower.tail) values <- 1 - values
      if (log.p) values <- log(values)
    }
    result[run] <- values
    nans <- nans || any(out$status == 2L)
    failed <- sum(out$status == 1L)
    if (failed > 0L)
      warning(simpleWarning(sprintf("%d of %d evaluations failed; their results are NaN", failed, sum(run)), call))
  }
  if (nans) warning(simpleWarning("NaNs produced", call))
  if (length(x) == n && !is.null(attributes(x))) attributes(result) <- attributes(x)
  result
}

# The studentized range of k means (Tukey's method on all pairs).
pzrange <- function(q, k, df, lower.tail = TRUE, log.p = FALSE)
  .zu_dist(sys.call(), "range", FALSE, q, k, df, lower.tail, log.p)

qzrange <- function(p, k, df, lower.tail = TRUE, log.p = FALSE, precise = FALSE)
  .zu_dist(sys.call(), "range", TRUE, p, k, df, lower.tail, log.p, precise)

# The maximum of independent studentized group ranges: groups of sizes means (each mult times).
pzgrouprange <- function(q, sizes, df, mult = NULL, lower.tail = TRUE, log.p = FALSE)
  .zu_dist(sys.call(), "group-range", FALSE, q, NULL, df, lower.tail, log.p, sizes = sizes, mult = mult)

qzgrouprange <- function(p, sizes, df, mult = NULL, lower.tail = TRUE, log.p = FALSE, precise = FALSE)
  .zu_dist(sys.call(), "group-range", TRUE, p, NULL, df, lower.tail, log.p, precise, sizes = sizes, mult = mult)

# The loadings of many-to-one comparisons from the group sizes: l_i = sqrt(n_i / (n_i + n_control))
# for every group but the control (then corr(T_i, T_j) = l_i l_j).
.zu_dunnett_loadings <- function(loadings, sizes, control) {
  if (is.null(loadings) == is.null(sizes))
    stop("give either loadings or sizes (the group sizes, control among them)", call. = FALSE)
  if (is.null(sizes)) return(loadings)
  n <- .zu_list("sizes", sizes)
  if (length(n) < 2L) stop("sizes: at least two groups (the control and one more) are required", call. = FALSE)
  if (any(n <= 0)) stop("sizes: every group size must be positive", call. = FALSE)
  if (!is.numeric(control) || length(control) != 1L || is.na(control) || control != round(control) ||
      control < 1 || control > length(n))
    stop(sprintf("control: the position of the control among the %d sizes (1 to %d)", length(n), length(n)),
         call. = FALSE)
  others <- n[-control]
  sqrt(others / (others + n[control]))
}

# The one-factor maximum of many-to-one comparisons: max |T_i| (sides = 2) or max T_i (sides = 1)
# of t statistics with correlations l_i l_j; loadings l_i, or the group sizes with the control.
pzdunnett <- function(q, loadings = NULL, df, sizes = NULL, control = 1, mult = NULL, sides = 2,
                      lower.tail = TRUE, log.p = FALSE)
  .zu_dist(sys.call(), "dunnett", FALSE, q, NULL, df, lower.tail, log.p,
           loadings = .zu_dunnett_loadings(loadings, sizes, control), mult = mult, sides = sides)

qzdunnett <- function(p, loadings = NULL, df, sizes = NULL, control = 1, mult = NULL, sides = 2,
                      lower.tail = TRUE, log.p = FALSE, precise = FALSE)
  .zu_dist(sys.call(), "dunnett", TRUE, p, NULL, df, lower.tail, log.p, precise,
           loadings = .zu_dunnett_loadings(loadings, sizes, control), mult = mult, sides = sides)

# The studentized maximum modulus of m independent variates (optional scales sigma).
pzsmm <- function(q, m, df, sigma = NULL, mult = NULL, lower.tail = TRUE, log.p = FALSE)
  .zu_dist(sys.call(), "smm", FALSE, q, m, df, lower.tail, log.p, sigma = sigma, mult = mult)

qzsmm <- function(p, m, df, sigma = NULL, mult = NULL, lower.tail = TRUE, log.p = FALSE, precise = FALSE)
  .zu_dist(sys.call(), "smm", TRUE, p, m, df, lower.tail, log.p, precise, sigma = sigma, mult = mult)

# Analysis of means: the maximum absolute standardized deviation of k means from their (weighted)
# mean.
pzanom <- function(q, k, df, weights = NULL, lower.tail = TRUE, log.p = FALSE)
  .zu_dist(sys.call(), "anom", FALSE, q, k, df, lower.tail, log.p, weights = weights)

qzanom <- function(p, k, df, weights = NULL, lower.tail = TRUE, log.p = FALSE, precise = FALSE)
  .zu_dist(sys.call(), "anom", TRUE, p, k, df, lower.tail, log.p, precise, weights = weights)
