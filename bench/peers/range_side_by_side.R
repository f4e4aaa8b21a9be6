# R's side of bench/peers/range_side_by_side.py (run by it; CI never runs it): base R's ptukey and
# qtukey and TukeyHSD on an aov fit, timed in this one R process.
#
#   Rscript bench/peers/range_side_by_side.R REFERENCE.csv OUTDIR [ROUNDS] [SECONDS]
#
# REFERENCE.csv: data/reference/range_side_by_side.csv (k, nu, c, p, q). For each row: ptukey at c
# and qtukey(0.95), each timed in ROUNDS rounds (default 5) of a loop sized to take about SECONDS
# (default 0.3) of CPU; the median of the rounds' CPU time per call (user + system) is reported.
# TukeyHSD: the balanced one-way data set (k groups of n, y_ij = 10 + 0.25 ((7 i) mod 11) +
# (((37 j + 11 i) mod 19) - 9)/6, i, j from 0) for (k, n) = (10, 10) and (20, 5), error df 90 and 80;
# the aov fit is not timed. Writes OUTDIR/r_times.csv (what, k, nu, us, value), the data sets
# OUTDIR/oneway_K.csv and TukeyHSD's adjusted p-values OUTDIR/tukey_K.csv.
args <- commandArgs(trailingOnly = TRUE)
reference <- read.csv(args[1], comment.char = "#", colClasses = c(nu = "character"))
out <- args[2]
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
seconds <- if (length(args) >= 4) as.numeric(args[4]) else 0.3

cpu <- function() { t <- proc.time(); t[["user.self"]] + t[["sys.self"]] }
# Median over rounds of the CPU time per call (microseconds), the loop length set by a trial run.
timed <- function(f) {
  n <- 1L
  repeat {
    start <- cpu(); for (i in seq_len(n)) f(); used <- cpu() - start
    if (used >= 0.05 || n >= 1e6) break
    n <- n * 4L
  }
  n <- max(1L, as.integer(n * seconds / max(used, 1e-3)))
  per <- numeric(rounds)
  for (r in seq_len(rounds)) {
    start <- cpu(); for (i in seq_len(n)) f(); per[r] <- (cpu() - start) / n
  }
  1e6 * median(per)
}

rows <- list()
for (i in seq_len(nrow(reference))) {
  k <- reference$k[i]
  nu <- if (reference$nu[i] == "inf") Inf else as.numeric(reference$nu[i])
  c <- reference$c[i]
  p <- ptukey(c, k, nu)
  q <- suppressWarnings(qtukey(0.95, k, nu))
  rows[[length(rows) + 1]] <- data.frame(what = "probability", k = k, nu = reference$nu[i],
                                         us = timed(function() ptukey(c, k, nu)), value = sprintf("%.17g", p))
  rows[[length(rows) + 1]] <- data.frame(what = "quantile", k = k, nu = reference$nu[i],
                                         us = timed(function() suppressWarnings(qtukey(0.95, k, nu))),
                                         value = sprintf("%.17g", q))
}
for (design in list(c(10, 10), c(20, 5))) {
  k <- design[1]; n <- design[2]
  grid <- expand.grid(j = 0:(n - 1), i = 0:(k - 1))
  y <- 10 + 0.25 * ((7 * grid$i) %% 11) + (((37 * grid$j + 11 * grid$i) %% 19) - 9) / 6
  data <- data.frame(group = sprintf("g%02d", grid$i), y = y)
  write.csv(data, file.path(out, sprintf("oneway_%d.csv", k)), row.names = FALSE)
  data$group <- factor(data$group)
  fit <- aov(y ~ group, data)
  tk <- TukeyHSD(fit, "group")$group
  write.csv(data.frame(pair = rownames(tk), p = sprintf("%.17g", tk[, "p adj"])),
            file.path(out, sprintf("tukey_%d.csv", k)), row.names = FALSE)
  rows[[length(rows) + 1]] <- data.frame(what = "TukeyHSD", k = k, nu = as.character(k * n - k),
                                         us = timed(function() TukeyHSD(fit, "group")), value = "")
}
write.csv(do.call(rbind, rows), file.path(out, "r_times.csv"), row.names = FALSE)
