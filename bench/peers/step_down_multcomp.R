# Peer timing and values: logically constrained step-down over all pairwise comparisons, R's
# multcomp (glht, then summary with test = adjusted(type = "Westfall")), which evaluates each
# step's maximum-|t| probability by randomized quasi-Monte Carlo (mvtnorm, absolute error about
# 1e-3 by default).
#
# The data set is the one of bench/step_down_bench.cpp and bench/peers/step_down_side_by_side.py:
# a balanced one-way layout of k groups with n = 5 observations each and error variance 1, so the
# means are independent with variance 1/5; mean i (from 0) is 10 + 0.9 i + 0.3 (i mod 2). It is
# given to multcomp as estimates and covariance (parm), with the error degrees of freedom (df 0 is
# multcomp's normal limit, infinite degrees of freedom).
#
# Prints three lines: "seconds S" (elapsed time of glht and summary together), "p p1,p2,..." (the
# adjusted p-values in the order of all pairs (0,1), (0,2), ..., (1,2), ..., as zuvarta numbers
# its comparisons; multcomp's contrasts are mean j minus mean i, the same two-sided tests) and
# "error E" (the largest Monte Carlo error multcomp reports).
# CI never runs it. Usage:
#   Rscript bench/peers/step_down_multcomp.R K DF [SEED]     (DF a number, or inf)
suppressMessages(library(multcomp))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: step_down_multcomp.R K DF [SEED]")
k <- as.integer(args[1])
df <- if (args[2] == "inf") 0 else as.numeric(args[2])
seed <- if (length(args) >= 3) as.integer(args[3]) else 1L

n <- 5
i <- 0:(k - 1)
estimates <- setNames(10 + 0.9 * i + 0.3 * (i %% 2), paste0("g", i))
covariance <- diag(1 / n, k)
dimnames(covariance) <- list(names(estimates), names(estimates))
contrasts <- contrMat(setNames(rep(n, k), names(estimates)), type = "Tukey")

set.seed(seed)
started <- proc.time()[["elapsed"]]
fit <- glht(parm(estimates, covariance, df = df), linfct = contrasts)
result <- summary(fit, test = adjusted(type = "Westfall"))
seconds <- proc.time()[["elapsed"]] - started

p <- result$test$pvalues
cat(sprintf("seconds %.6f\n", seconds))
cat("p", paste(sprintf("%.10g", as.numeric(p)), collapse = ","), "\n")
cat(sprintf("error %.3g\n", max(attr(p, "error"), 0, na.rm = TRUE)))
