# Agreement with R's own TukeyHSD and with multcomp's glht on R's data sets, within the error each
# states: ptukey is good to about 1e-8 here, qtukey "to the 4th decimal place", and glht's
# multivariate t probabilities and quantiles carry the absolute error abseps = 0.001 of their
# default algorithm.

fits <- list(
  list(name = "PlantGrowth", fit = function() aov(weight ~ group, PlantGrowth), term = "group"),
  list(name = "InsectSprays", fit = function() aov(count ~ spray, InsectSprays), term = "spray"),
  list(name = "chickwts (unequal sizes)", fit = function() aov(weight ~ feed, chickwts), term = "feed"),
  list(name = "warpbreaks, tension", fit = function() aov(breaks ~ tension, warpbreaks), term = "tension"),
  list(name = "warpbreaks, wool + tension", fit = function() aov(breaks ~ wool + tension, warpbreaks),
       term = "tension"))

test_that("all pairs agree with TukeyHSD", {
  for (case in fits) {
    fit <- case$fit()
    result <- zcompare(fit, case$term)
    tukey <- TukeyHSD(fit, case$term)[[1]]
    # TukeyHSD takes later level minus earlier; zcompare the earlier minus the later.
    expect_equal(-result$estimate, unname(tukey[, "diff"]), tolerance = 1e-12, info = case$name)
    expect_lt(max(abs(result$pvalue - tukey[, "p adj"])), 1e-8, label = case$name)
    se <- result$stderr
    expect_lt(max(abs(-result$upper - tukey[, "lwr"]) / se), 1e-4, label = case$name)
    expect_lt(max(abs(-result$lower - tukey[, "upr"]) / se), 1e-4, label = case$name)
  }
})

test_that("all pairs and many-to-one agree with glht", {
  for (case in fits) {
    fit <- case$fit()
    for (contrast in c("Tukey", "Dunnett")) {
      type <- if (contrast == "Tukey") "pairs" else "control"
      result <- zcompare(fit, case$term, type = type, letters = FALSE)
      hypotheses <- multcomp::glht(fit, linfct = do.call(multcomp::mcp, setNames(list(contrast), case$term)))
      set.seed(20240501)
      tests <- summary(hypotheses)$test
      set.seed(20240501)
      limits <- confint(hypotheses)$confint
      sign <- if (contrast == "Tukey") -1 else 1  # glht's pairs are later minus earlier, too
      info <- paste(case$name, contrast)
      expect_equal(sign * result$estimate, unname(tests$coefficients), tolerance = 1e-12, info = info)
      expect_equal(result$stderr, unname(tests$sigma), tolerance = 1e-12, info = info)
      expect_lt(max(abs(result$pvalue - tests$pvalues)), 2e-3, label = info)
      expect_lt(abs(result$critical_value - attr(limits, "calpha")), 5e-3, label = info)
    }
  }
})

test_that("an emmeans grid gives its own marginal means, and the fit's factor the same run", {
  fit <- lm(breaks ~ wool * tension, warpbreaks)
  grid <- emmeans::emmeans(fit, ~ tension)
  from_grid <- zcompare(grid)
  from_fit <- zcompare(fit, "tension")
  expect_equal(from_fit$estimate, from_grid$estimate, tolerance = 1e-12)
  expect_equal(from_fit$pvalue, from_grid$pvalue, tolerance = 1e-10)
  pairs <- as.data.frame(summary(emmeans::contrast(grid, "pairwise", adjust = "tukey")))
  expect_equal(from_grid$estimate, pairs$estimate, tolerance = 1e-12)
  expect_equal(from_grid$stderr, pairs$SE, tolerance = 1e-12)
  expect_lt(max(abs(from_grid$pvalue - pairs$p.value)), 1e-8)
  expect_identical(from_grid$names, c("L - M", "L - H", "M - H"))
})
