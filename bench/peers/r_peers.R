# The R package beside base R and multcomp in one R session (this machine only; CI never runs it).
#
# 1. Time: pzrange/qzrange against ptukey/qtukey over one grid (k = 3, 5, 10, 20; nu = 5, 10, 30,
#    120, Inf; p = 0.95, 0.99; the probabilities at qtukey's points), each whole grid evaluated N
#    times, CPU seconds per evaluation and their ratio.
# 2. Accuracy against Harter's published table (data/reference/range_published.csv: printed to
#    four figures, "accurate to within a unit in the last place"): for qzrange (plain and precise)
#    and qtukey, the largest error in units of the table's last printed place, and the entries off
#    by more than one unit.
# 3. zcompare against TukeyHSD and multcomp::glht on the same fits: largest differences of
#    estimates, adjusted p-values and limits, and the time per call.
#
#   Rscript bench/peers/r_peers.R [N]        (from the repository root; N default 20)
suppressMessages({
  library(zuvarta)
  library(multcomp)
})
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 20L
timed <- function(f, times) {
  t <- system.time(for (i in seq_len(times)) f())
  unname(t[["user.self"]] + t[["sys.self"]]) / times
}
cat("load:", system("uptime", intern = TRUE), "\n\n")

grid <- expand.grid(p = c(0.95, 0.99), k = c(3, 5, 10, 20), df = c(5, 10, 30, 120, Inf))
q <- qtukey(grid$p, grid$k, grid$df)
m <- nrow(grid)
cat(sprintf("1. Studentized range over %d grid points, each grid %d times (CPU s per evaluation)\n", m, n))
rows <- list(
  c("qzrange", timed(function() qzrange(grid$p, grid$k, grid$df), n) / m),
  c("qzrange precise", timed(function() qzrange(grid$p, grid$k, grid$df, precise = TRUE), n) / m),
  c("qtukey", timed(function() qtukey(grid$p, grid$k, grid$df), n) / m),
  c("pzrange", timed(function() pzrange(q, grid$k, grid$df), n) / m),
  c("ptukey", timed(function() ptukey(q, grid$k, grid$df), n) / m))
times <- setNames(as.numeric(vapply(rows, `[`, "", 2)), vapply(rows, `[`, "", 1))
for (name in names(times)) cat(sprintf("  %-16s %.3e s\n", name, times[[name]]))
cat(sprintf("  ratio qzrange / qtukey %.2f, qzrange precise / qtukey %.2f, pzrange / ptukey %.2f\n",
            times[["qzrange"]] / times[["qtukey"]], times[["qzrange precise"]] / times[["qtukey"]],
            times[["pzrange"]] / times[["ptukey"]]))
cat(sprintf("  largest |pzrange - ptukey| at qtukey's points: %.2e\n\n", max(abs(pzrange(q, grid$k, grid$df) - ptukey(q, grid$k, grid$df)))))

cat("2. Against Harter's table (data/reference/range_published.csv)\n")
table <- read.csv("data/reference/range_published.csv", comment.char = "#", colClasses = "character")
long <- do.call(rbind, lapply(grep("^k", names(table), value = TRUE), function(col)
  data.frame(p = as.numeric(table$p), nu = ifelse(table$nu == "inf", Inf, as.numeric(table$nu)),
             k = as.numeric(sub("k", "", col)), text = table[[col]], stringsAsFactors = FALSE)))
long <- long[nzchar(long$text), ]
value <- as.numeric(long$text)
decimals <- nchar(sub("^[^.]*\\.?", "", long$text))
unit <- 10^-decimals
for (name in c("qzrange", "qzrange precise", "qtukey")) {
  computed <- switch(name, qzrange = qzrange(long$p, long$k, long$nu),
                     "qzrange precise" = qzrange(long$p, long$k, long$nu, precise = TRUE),
                     qtukey = suppressWarnings(qtukey(long$p, long$k, long$nu)))
  units <- abs(computed - value) / unit
  worst <- which.max(units)
  cat(sprintf("  %-16s largest error %.2f units of the last place (p %g, nu %g, k %g: %s vs %.6g); beyond 1 unit: %d of %d\n",
              name, units[worst], long$p[worst], long$nu[worst], long$k[worst], long$text[worst], computed[worst],
              sum(units > 1 | is.na(units)), length(units)))
}
cat("\n3. zcompare beside TukeyHSD and glht (the same fit; times per call)\n")
fits <- list(PlantGrowth = list(aov(weight ~ group, PlantGrowth), "group"),
             InsectSprays = list(aov(count ~ spray, InsectSprays), "spray"),
             chickwts = list(aov(weight ~ feed, chickwts), "feed"),
             warpbreaks = list(aov(breaks ~ wool + tension, warpbreaks), "tension"))
for (name in names(fits)) {
  fit <- fits[[name]][[1]]
  term <- fits[[name]][[2]]
  z <- zcompare(fit, term)
  tk <- TukeyHSD(fit, term)[[1]]
  set.seed(1)
  gl <- summary(glht(fit, linfct = do.call(mcp, setNames(list("Tukey"), term))))$test
  cat(sprintf("  %-13s |diff| %.1e  p vs TukeyHSD %.1e  limits vs TukeyHSD %.1e  p vs glht %.1e\n", name,
              max(abs(-z$estimate - tk[, "diff"])), max(abs(z$pvalue - tk[, "p adj"])),
              max(abs(-z$upper - tk[, "lwr"]), abs(-z$lower - tk[, "upr"])), max(abs(z$pvalue - gl$pvalues))))
  reps <- max(1L, n %/% 4L)
  cat(sprintf("  %-13s zcompare %.2e s  TukeyHSD %.2e s  glht+summary %.2e s\n", "",
              timed(function() zcompare(fit, term), reps), timed(function() TukeyHSD(fit, term), reps),
              timed(function() summary(glht(fit, linfct = do.call(mcp, setNames(list("Tukey"), term)))), reps)))
}
