# Methods of the result of zcompare(): print (the command line's readable report), summary (the
# table in R's form), confint, as.data.frame and plot (the simultaneous intervals).

print.zcomparison <- function(x, ...) {
  cat(x$text)
  invisible(x)
}

# The comparisons as a data frame, one row per comparison (row names: "a - b"): the labels of
# its means (second: NA for a single mean or the average), estimate, stderr, t, the simultaneous
# limits, the adjusted p-value and whether it is below alpha.
as.data.frame.zcomparison <- function(x, row.names = NULL, optional = FALSE, ...) {
  first <- vapply(x$means, function(m) if (length(m) >= 1L) x$labels[m[1L]] else NA_character_, character(1))
  second <- vapply(x$means, function(m) if (length(m) == 2L) x$labels[m[2L]] else NA_character_, character(1))
  data.frame(first = first, second = second, estimate = x$estimate, stderr = x$stderr, t = x$statistic,
             lower = x$lower, upper = x$upper, p.adj = x$pvalue, significant = x$significant,
             row.names = if (is.null(row.names)) make.unique(x$names) else row.names, stringsAsFactors = FALSE)
}

# Simultaneous confidence limits at the run's level 1 - alpha, or at another level (the request
# then runs again at that level). The limit a one-sided comparison does not test is infinite.
confint.zcomparison <- function(object, parm, level = 1 - object$alpha, ...) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1)
    stop("level: a number in (0, 1) is required", call. = FALSE)
  run <- if (isTRUE(all.equal(level, 1 - object$alpha, tolerance = 0))) object else
    suppressWarnings(object$.rerun(1 - level, FALSE))
  limits <- cbind(lwr = run$lower, upr = run$upper)
  rownames(limits) <- make.unique(object$names)
  if (!missing(parm)) limits <- limits[parm, , drop = FALSE]
  attr(limits, "conf.level") <- level
  attr(limits, "critical.value") <- run$critical_value
  limits
}

summary.zcomparison <- function(object, ...) {
  table <- cbind(Estimate = object$estimate, "Std. Error" = object$stderr, "t value" = object$statistic,
                 lwr = object$lower, upr = object$upper, "Pr(>|t|)" = object$pvalue)
  rownames(table) <- make.unique(object$names)
  structure(list(table = table, method_description = object$method_description, type = object$type,
                 alpha = object$alpha, df = object$df, method = object$method, critical_value = object$critical_value,
                 letters = object$letters, step_down = object$step_down, warnings = object$warnings),
            class = "summary.zcomparison")
}

print.summary.zcomparison <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  types <- c(pairs = "all pairwise comparisons", control = "each mean against the control",
             "control-upper" = "each mean against the control (mean > control)",
             "control-lower" = "each mean against the control (mean < control)",
             anom = "analysis of means (each mean against the weighted average)", means = "each mean by itself")
  cat("Simultaneous comparisons:", types[[x$type]], "\n")
  cat("Method: ", x$method_description, ", alpha = ", format(x$alpha), ", error df = ", format(x$df), "\n", sep = "")
  cat("Critical value: ", format(x$critical_value, digits = digits + 2L), "\n", sep = "")
  if (!is.null(x$step_down)) cat("Adjusted p-values by step-down testing (", x$step_down$mode, ")\n", sep = "")
  cat("\n")
  table <- x$table
  p <- table[, "Pr(>|t|)"]
  shown <- as.data.frame(format(table[, 1:5, drop = FALSE], digits = digits))
  shown[["Pr(>|t|)"]] <- format.pval(p, digits = max(1L, digits - 3L), eps = 1e-4)
  colnames(shown)[6L] <- if (identical(x$method, "t")) "Pr(>|t|)" else "adj. p"
  print(shown, quote = FALSE, right = TRUE)
  if (!is.null(x$letters)) {
    cat("\nMeans with the same letter are not significantly different:\n")
    print(noquote(x$letters))
  }
  invisible(x)
}

# The simultaneous intervals in base graphics, as plot(TukeyHSD(...)) draws them: one horizontal
# interval per comparison from top to bottom with its estimate, a dashed line at zero; the
# significant comparisons in red and marked with an asterisk. A limit a one-sided comparison does
# not test runs to the edge of the plot as an arrow. Returns, invisibly, what it drew: a data frame
# with each comparison's height, the drawn ends of its interval (NA: not drawn), its estimate and
# colour.
plot.zcomparison <- function(x, xlab = NULL, main = NULL, las = 1, col = c("#1e3c9b", "#c81e1e"), ...) {
  count <- length(x$names)
  y <- rev(seq_len(count))
  finite <- c(x$lower, x$upper, x$estimate, 0)
  finite <- finite[is.finite(finite)]
  span <- diff(range(finite))
  if (span == 0) span <- 1
  xlim <- range(finite) + c(-0.04, 0.04) * span
  colours <- ifelse(x$significant, col[2L], col[1L])
  labels <- paste0(x$names, ifelse(x$significant, " *", ""))
  old <- par(mar = c(5.1, 1.1 + max(graphics::strwidth(labels, units = "inches")) / par("csi") + 0.6, 4.1, 2.1))
  on.exit(par(old))
  level <- format(100 * (1 - x$alpha), digits = 6)
  if (is.null(main)) main <- paste0(level, "% simultaneous confidence intervals\n", x$method_description)
  if (is.null(xlab))
    xlab <- paste0("red, *: ", if (x$method == "t") "p" else "adjusted p", " < ", format(x$alpha),
                   "; dashed line: zero difference")
  plot(xlim, c(0.5, count + 0.5), type = "n", axes = FALSE, xlab = "", ylab = "", main = main, cex.main = 0.95, ...)
  title(xlab = xlab, cex.lab = 0.85)
  axis(1)
  for (i in seq_along(labels)) axis(2, at = y[i], labels = labels[i], las = las, tick = FALSE, col.axis = colours[i])
  box()
  abline(v = 0, lty = 2, col = "grey55")
  lo <- pmax(x$lower, xlim[1L])
  hi <- pmin(x$upper, xlim[2L])
  drawn <- !is.na(lo) & !is.na(hi)
  segments(lo[drawn], y[drawn], hi[drawn], y[drawn], col = colours[drawn], lwd = 1.6)
  for (i in which(drawn)) {
    for (end in list(c(lo[i], is.infinite(x$lower[i]), -1), c(hi[i], is.infinite(x$upper[i]), 1))) {
      if (end[2L] == 1) {
        arrows(end[1L] - end[3L] * 0.02 * span, y[i], end[1L], y[i], length = 0.08, col = colours[i], lwd = 1.6)
      } else {
        segments(end[1L], y[i] - 0.12, end[1L], y[i] + 0.12, col = colours[i], lwd = 1.6)
      }
    }
  }
  points(x$estimate, y, pch = 19, col = colours, cex = 0.8)
  invisible(data.frame(label = labels, y = y, from = ifelse(drawn, lo, NA), to = ifelse(drawn, hi, NA),
                       estimate = x$estimate, colour = colours, stringsAsFactors = FALSE))
}
