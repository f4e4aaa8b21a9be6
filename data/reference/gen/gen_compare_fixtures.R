# Generates data/reference/compare_plantgrowth.json and compare_chickwts.json: reference answers
# for whole one-way comparisons (`zuvarta compare`) on R's PlantGrowth (weight ~ group, 3 groups
# of 10, balanced) and chickwts (weight ~ feed, 6 groups of 10..14, unbalanced). Run once:
#   Rscript data/reference/gen/gen_compare_fixtures.R
# CI never runs this. The committed compare_chickwts.json predates the analysis-of-means section
# (mvtnorm's six-dimensional quantile search at maxpts 1e7 did not finish), so it has no such rows.
#
# Which reference is trusted, and why:
#  * The exact maximum-statistic probabilities (studentized range, many-to-one maximum, studentized
#    maximum modulus) are this script's own deterministic quadratures: the normal-theory integral
#    over the common factor (or the range start point) nested inside the integral over the
#    distribution of s = sqrt(chi2_nu/nu), both by R's integrate() at rel.tol 1e-12 / 1e-11. They
#    are accurate to about 1e-10 absolute. Critical values are roots of those integrals (uniroot,
#    tol 1e-13).
#  * Cross-checks recorded in "crossChecks": R's ptukey/qtukey and TukeyHSD (qtukey is documented
#    accurate to the 4th decimal only; ptukey to about 1e-8 here), and multcomp's glht Dunnett
#    p-values and critical values from mvtnorm's randomized quasi-Monte Carlo
#    (GenzBretz(maxpts = 1e7, abseps = 1e-7)), whose error is about 1e-6 and varies with the seed.
#    These are not used as the expected values, only reported.
#  * Analysis of means (each mean against the weighted average) has no such quadrature here (its
#    correlation matrix is singular and negative); its p-values and critical value ARE multcomp's
#    GrandMean contrasts through mvtnorm at maxpts = 1e7, abseps = 1e-7 with fixed seeds, so they
#    carry that randomized error (about 1e-6 in p, 1e-5 in the critical value).
#  * Closed forms (unadjusted t, Bonferroni, Sidak, Scheffe) use R's qt/pt/qf/pf.
#
# Tolerances asserted by tests/cli/compare_reference_test.cpp: estimates, standard errors and t
# to 1e-12 relative; closed forms 1e-9 (critical value and p); exact and maximum-modulus methods
# 2e-5 in the critical value (the module's critical-value search stops at 1e-5 in probability)
# and 1e-9 in p; analysis of means 5e-4 and 5e-6 (the randomized reference). Limits follow the
# critical-value tolerance times the standard error.
suppressMessages(library(multcomp))

alpha <- 0.05
outdir <- "data/reference"

# s = sqrt(chi2_nu / nu): density.
densityS <- function(s, nu) dchisq(nu * s^2, nu) * 2 * nu * s

# E[P_inf(c s)] over s; split at the bulk of the density so integrate() sees it.
mixture <- function(Pinf, c, nu) {
  f <- function(s) vapply(s, function(si) densityS(si, nu) * Pinf(c * si), 0)
  edges <- c(0, 0.5, 1, 1.5, 2.5, Inf)
  total <- 0
  for (i in seq_len(length(edges) - 1)) {
    total <- total + integrate(f, edges[i], edges[i + 1], rel.tol = 1e-11, abs.tol = 1e-15,
                               subdivisions = 1000L)$value
  }
  total
}

# Studentized range of k means, infinite nu: k int phi(z) (Phi(z + w) - Phi(z))^(k-1) dz.
rangeInf <- function(w, k) {
  if (w <= 0) return(0)
  f <- function(z) k * dnorm(z) * (pnorm(z + w) - pnorm(z))^(k - 1)
  integrate(f, -Inf, Inf, rel.tol = 1e-12, abs.tol = 1e-15, subdivisions = 1000L)$value
}
rangeP <- function(w, k, nu) mixture(function(x) rangeInf(x, k), w, nu)

# Many-to-one maximum, corr(T_i, T_j) = l_i l_j: int phi(z) prod_i G_i(z) dz,
# G_i = Phi((c - l_i z)/r_i) (one-sided) or Phi((c - l_i z)/r_i) - Phi((-c - l_i z)/r_i), r_i = sqrt(1 - l_i^2).
oneFactorInf <- function(c, lambda, twoSided) {
  r <- sqrt(1 - lambda^2)
  f <- function(z) vapply(z, function(zz) {
    g <- pnorm((c - lambda * zz) / r)
    if (twoSided) g <- g - pnorm((-c - lambda * zz) / r)
    dnorm(zz) * prod(g)
  }, 0)
  if (twoSided && c <= 0) return(0)
  integrate(f, -Inf, Inf, rel.tol = 1e-12, abs.tol = 1e-15, subdivisions = 1000L)$value
}
oneFactorP <- function(c, lambda, nu, twoSided) mixture(function(x) oneFactorInf(x, lambda, twoSided), c, nu)

# Studentized maximum modulus of m independent statistics.
smmP <- function(c, m, nu) mixture(function(x) if (x <= 0) 0 else (2 * pnorm(x) - 1)^m, c, nu)

quantileOf <- function(P, lower, upper) uniroot(function(x) P(x) - (1 - alpha), c(lower, upper), tol = 1e-13)$root

num <- function(x) if (is.na(x)) NULL else x

describe <- function(name, fit, groups, n, means, mse, df, control = 1) {
  k <- length(means)
  N <- sum(n)
  scenarios <- list()
  addScenario <- function(type, method, crit, rows, extra = list()) {
    scenarios[[length(scenarios) + 1]] <<- c(list(comparisonType = type, method = method, criticalValue = crit,
                                                 comparisons = rows), extra)
  }
  rowsOf <- function(pairs, est, se, crit, p) {
    lapply(seq_along(est), function(i) list(means = pairs[[i]], estimate = est[i], stderr = se[i], t = est[i] / se[i],
                                              lower = est[i] - crit * se[i], upper = est[i] + crit * se[i],
                                              pAdjusted = p[i]))
  }

  # All pairs (i, j), i < j, estimate mean i - mean j.
  pairs <- list(); est <- c(); se <- c()
  for (i in 1:(k - 1)) for (j in (i + 1):k) {
    pairs[[length(pairs) + 1]] <- c(i - 1, j - 1)
    est <- c(est, means[i] - means[j])
    se <- c(se, sqrt(mse * (1 / n[i] + 1 / n[j])))
  }
  t <- est / se
  m <- length(t)
  # Exact: studentized range at sqrt(2)|t|.
  crit <- quantileOf(function(x) rangeP(sqrt(2) * x, k, df), 1, 6)
  p <- vapply(abs(t), function(x) 1 - rangeP(sqrt(2) * x, k, df), 0)
  addScenario("pairs", "exact", crit, rowsOf(pairs, est, se, crit, p),
              list(crossChecks = list(qtukeyOverSqrt2 = qtukey(1 - alpha, k, df) / sqrt(2),
                                      ptukeyUpper = ptukey(sqrt(2) * abs(t), k, df, lower.tail = FALSE))))
  crit <- qt(1 - alpha / (2 * m), df)
  addScenario("pairs", "bonferroni", crit, rowsOf(pairs, est, se, crit, pmin(1, m * 2 * pt(-abs(t), df))))
  crit <- qt((1 + (1 - alpha)^(1 / m)) / 2, df)
  addScenario("pairs", "sidak", crit, rowsOf(pairs, est, se, crit, 1 - (1 - 2 * pt(-abs(t), df))^m))
  crit <- quantileOf(function(x) smmP(x, m, df), 1, 6)
  addScenario("pairs", "smm", crit, rowsOf(pairs, est, se, crit, vapply(abs(t), function(x) 1 - smmP(x, m, df), 0)))
  r <- k - 1
  crit <- sqrt(r * qf(1 - alpha, r, df))
  addScenario("pairs", "scheffe", crit, rowsOf(pairs, est, se, crit, pf(t^2 / r, r, df, lower.tail = FALSE)))
  crit <- qt(1 - alpha / 2, df)
  addScenario("pairs", "t", crit, rowsOf(pairs, est, se, crit, 2 * pt(-abs(t), df)))

  # Each mean against the control (the first group), estimate mean i - control.
  others <- setdiff(seq_len(k), control)
  cpairs <- lapply(others, function(i) c(i - 1, control - 1))
  cest <- means[others] - means[control]
  cse <- sqrt(mse * (1 / n[others] + 1 / n[control]))
  ct <- cest / cse
  lambda <- sqrt(n[others] / (n[others] + n[control]))
  # multcomp's Dunnett contrasts on the raw data (cross-check only: randomized).
  mcPrecise <- function(alt) {
    g <- glht(fit, linfct = mcp(g = "Dunnett"), alternative = alt)
    set.seed(11)
    s <- summary(g, test = adjusted(type = "single-step", maxpts = 1e7, abseps = 1e-7))
    set.seed(12)
    ci <- confint(g, level = 1 - alpha, calpha = adjusted_calpha(maxpts = 1e7, abseps = 1e-7))
    list(p = unname(as.numeric(s$test$pvalues)), calpha = attr(ci$confint, "calpha"))
  }
  two <- mcPrecise("two.sided")
  crit <- quantileOf(function(x) oneFactorP(x, lambda, df, TRUE), 1, 6)
  p <- vapply(abs(ct), function(x) 1 - oneFactorP(x, lambda, df, TRUE), 0)
  addScenario("control", "exact", crit, rowsOf(cpairs, cest, cse, crit, p),
              list(crossChecks = list(multcompCalpha = two$calpha, multcompP = two$p)))
  up <- mcPrecise("greater")
  crit <- quantileOf(function(x) oneFactorP(x, lambda, df, FALSE), 0, 6)
  p <- vapply(ct, function(x) 1 - oneFactorP(x, lambda, df, FALSE), 0)
  addScenario("control-upper", "exact", crit, rowsOf(cpairs, cest, cse, crit, p),
              list(crossChecks = list(multcompCalpha = up$calpha, multcompP = up$p)))
  lo <- mcPrecise("less")
  p <- vapply(-ct, function(x) 1 - oneFactorP(x, lambda, df, FALSE), 0)
  addScenario("control-lower", "exact", crit, rowsOf(cpairs, cest, cse, crit, p),
              list(crossChecks = list(multcompCalpha = lo$calpha, multcompP = lo$p)))
  mc2 <- length(ct)
  crit <- qt(1 - alpha / (2 * mc2), df)
  addScenario("control", "bonferroni", crit, rowsOf(cpairs, cest, cse, crit, pmin(1, mc2 * 2 * pt(-abs(ct), df))))

  # Each mean against the weighted average (weights n_i, the inverse variances of the means up to
  # the error mean square): estimate mean i - sum n_j mean_j / N, standard error
  # sqrt(mse (1/n_i - 1/N)). The exact probability is that of the maximum of k singularly
  # correlated t statistics, corr = -b_i b_j / (a_i a_j), b_i = sqrt(n_i/N), a_i = sqrt(1 - n_i/N):
  # multcomp's "GrandMean" contrasts with mvtnorm at high precision (randomized; seeds fixed).
  grand <- sum(n * means) / N
  aest <- means - grand
  ase <- sqrt(mse * (1 / n - 1 / N))
  g <- glht(fit, linfct = mcp(g = "GrandMean"))
  set.seed(21)
  s <- summary(g, test = adjusted(type = "single-step", maxpts = 1e7, abseps = 1e-7))
  set.seed(22)
  ci <- confint(g, level = 1 - alpha, calpha = adjusted_calpha(maxpts = 1e7, abseps = 1e-7))
  crit <- attr(ci$confint, "calpha")
  addScenario("anom", "exact", crit, rowsOf(lapply(seq_len(k) - 1, function(i) structure(i, array = TRUE)), aest, ase, crit,
                                             unname(as.numeric(s$test$pvalues))),
              list(crossChecks = list(multcompEstimates = unname(as.numeric(coef(g))),
                                      multcompStdErr = unname(as.numeric(s$test$sigma)))))

  cov <- c()
  for (i in 1:k) for (j in 1:i) cov <- c(cov, if (i == j) mse / n[i] else 0)
  list(dataset = name, alpha = alpha, groups = groups, n = n, means = means, mse = mse, df = df,
       request = list(k = k, estimates = means, covariance = cov, df = df, labels = groups, control = control - 1),
       scenarios = scenarios)
}

run <- function(name, y, g, file) {
  groups <- as.character(unique(g))
  g <- factor(as.character(g), levels = groups)
  n <- as.numeric(table(g))
  means <- as.numeric(tapply(y, g, mean))
  fit <- aov(y ~ g)
  df <- fit$df.residual
  mse <- sum(residuals(fit)^2) / df
  d <- describe(name, fit, groups, n, means, mse, df)
  # TukeyHSD on the raw data, as a cross-check of the exact all-pairs p-values and limits.
  hsd <- TukeyHSD(fit, conf.level = 1 - alpha)$g
  d$scenarios[[1]]$crossChecks$TukeyHSD <- list(rows = rownames(hsd), diff = unname(hsd[, "diff"]),
                                                 lwr = unname(hsd[, "lwr"]), upr = unname(hsd[, "upr"]),
                                                 padj = unname(hsd[, "p adj"]))
  d$provenance <- paste0("R ", R.version$major, ".", R.version$minor, ", multcomp ", packageVersion("multcomp"),
                         ", mvtnorm ", packageVersion("mvtnorm"), "; generated by data/reference/gen/gen_compare_fixtures.R")
  writeLines(jsonlite_like(d), file.path(outdir, file))
}

# Minimal JSON writer (17 significant digits), so no extra package is needed.
jsonlite_like <- function(x, indent = "") {
  nxt <- paste0(indent, "  ")
  if (is.null(x)) return("null")
  if (is.list(x)) {
    if (!is.null(names(x))) {
      items <- vapply(names(x), function(nm) paste0(nxt, "\"", nm, "\": ", jsonlite_like(x[[nm]], nxt)), "")
      return(paste0("{\n", paste(items, collapse = ",\n"), "\n", indent, "}"))
    }
    items <- vapply(x, function(v) paste0(nxt, jsonlite_like(v, nxt)), "")
    return(paste0("[\n", paste(items, collapse = ",\n"), "\n", indent, "]"))
  }
  enc <- function(v) {
    if (is.character(v)) return(paste0("\"", v, "\""))
    if (is.logical(v)) return(ifelse(v, "true", "false"))
    if (is.na(v)) return("null")
    if (v == round(v) && abs(v) < 1e15) return(format(v, scientific = FALSE))
    sprintf("%.17g", v)
  }
  vals <- vapply(x, enc, "")
  if (length(x) == 1 && is.null(attr(x, "array"))) return(vals)
  paste0("[", paste(vals, collapse = ", "), "]")
}

run("PlantGrowth", PlantGrowth$weight, PlantGrowth$group, "compare_plantgrowth.json")
run("chickwts", chickwts$weight, chickwts$feed, "compare_chickwts.json")
