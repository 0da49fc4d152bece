#' Explore a recording in the browser
#'
#' Opens an interactive explorer of a recording, an analysis or a batch in the browser: the
#' raster of a time window, zoomed by brushing it (a double click shows the whole
#' recording again) and moved with the slider and the buttons beside it; the tiling
#' coefficient of every pair of the channels shown, as a heat map, where a click on a cell
#' shows that pair's cross-correlogram against a jitter null band
#' ([cross_correlation()]), its tiling coefficient over lags ([tiling_lags()]) and its
#' significance against surrogates ([pair_significance()]); the electrode map, where a
#' click selects a channel and a brush selects the channels shown; and the bursts of the
#' selected channel ([detect_bursts()]). For a batch, a table of its recordings opens one
#' at a click.
#'
#' The channels shown are a range of them (and a group, when the channels have a `group`
#' column), or those brushed on the electrode map. Above a few hundred channels the raster
#' shows the density of spikes per channel and time bin, and the heat map the mean
#' coefficient of blocks of channels; a click on a block shows its most strongly coupled
#' pair, and a narrower range of channels shows every pair.
#'
#' What the explorer computes on demand (the tiling coefficients of a recording, a pair's
#' correlogram and surrogates, a batch's recording) runs under the user's [future::plan()],
#' as the package's functions do, with a progress bar in the page. The tiling coefficients
#' of a recording given without its analysis are computed once, after the page first
#' shows: about 20 s for 4096 channels of a minute at 2 Hz; an analysis brings its own.
#'
#' @param x What to explore: a [recording()], a file name read as [analyse_recording()]
#'   reads it, a list of spike trains, an analysis from [analyse_recording()] or a batch
#'   from [analyse_recordings()]. A batch without its analyses (`keep = FALSE`) reads each
#'   recording from its path when it is opened.
#' @param launch `TRUE` to run the explorer and open it in the browser (until the page is
#'   closed or R is interrupted), `FALSE` to return it, for [shiny::runApp()] or a
#'   server.
#' @param dt Half-width of the coincidence window of the tiling coefficients, in seconds;
#'   by default that of the analysis or batch, else 0.005.
#' @param max_lag The largest lag of a pair's cross-correlogram and tiling coefficient
#'   over lags, in seconds; by default that of the analysis or batch, else 0.05.
#' @param width The jitter width of a pair's null band, in seconds.
#' @param n_surrogates The number of surrogates of a pair's null band and significance.
#' @param read Options of the file's reader, for `x` a file name, as [analyse_recording()]
#'   takes them.
#' @param ... With `launch = TRUE`, arguments of [shiny::runApp()] (`port`, `host`,
#'   `launch.browser`).
#' @return With `launch = FALSE`, the explorer: a Shiny app (of class `shiny.appobj`).
#'   With `launch = TRUE`, what [shiny::runApp()] returns, once the explorer stops.
#' @section Requirements:
#' The explorer needs the package shiny (on Debian, `r-cran-shiny`).
#' @seealso [analyse_recording()], [analyse_recordings()].
#' @examples
#' if (requireNamespace("shiny", quietly = TRUE)) {
#'   path <- system.file("extdata", "mea60.csv.gz", package = "Brivane")
#'   app <- explore(path, launch = FALSE)
#'   class(app)
#'   # shiny::runApp(app) opens it; explore(path) does both
#' }
#' @export
explore <- function(x, launch = TRUE, dt = NULL, max_lag = NULL, width = 0.02,
                    n_surrogates = 200, read = list(), ...) {
  if (!requireNamespace("shiny", quietly = TRUE)) {
    stop_input("explore() needs the package shiny: install it (on Debian, the package r-cran-shiny).")
  }
  launch <- check_flag(launch, "launch")
  run_args <- explorer_run_args(list(...), launch)
  if (!is.null(dt)) dt <- check_positive(dt, "dt")
  if (!is.null(max_lag)) max_lag <- check_positive(max_lag, "max_lag")
  settings <- list(dt = dt, max_lag = max_lag, width = check_positive(width, "width"),
                   n_surrogates = check_count(n_surrogates, "n_surrogates"))
  name <- if (is.symbol(substitute(x))) deparse(substitute(x))
  app <- explorer_app(explorer_source(x, settings, read, name))
  if (!launch) return(app)
  do.call(shiny::runApp, c(list(app), run_args))
}

# The arguments of `...` for shiny::runApp(), which only a launched explorer takes.
explorer_run_args <- function(dots, launch) {
  given <- names(dots) %||% rep("", length(dots))
  if (length(dots) && !all(nzchar(given))) {
    stop_input("explore() passes its `...` on to shiny::runApp() by name, such as `port = 8000`.")
  }
  allowed <- setdiff(names(formals(shiny::runApp)), "appDir")
  unknown <- setdiff(given, allowed)
  if (length(unknown)) {
    stop_input("`%s` is not an argument of explore() or of shiny::runApp().", unknown[1L])
  }
  if (length(dots) && !launch) {
    stop_input("`%s` is an argument of shiny::runApp(), for `launch = TRUE` only.", given[1L])
  }
  dots
}

# The sizes above which the explorer draws summaries: the raster becomes a density of
# spikes above `raster_channels`, the heat map shows blocks of channels above
# `heat_cells`, and the density has `density_bins` time bins.
explorer_limits <- list(raster_channels = 300L, heat_cells = 256L, density_bins = 300L,
                        default_window = 60)

# Sources ----

# What the explorer opens: one view (a recording with what is known of it), or a batch
# (its recordings' table, their analyses if kept, its settings) whose first analysed
# recording is opened first.
explorer_source <- function(x, settings, read, name = NULL) {
  if (inherits(x, "brivane_batch")) {
    table <- x$recordings
    if (!is.data.frame(table) || !nrow(table)) stop_input("`x` is a batch of no recording.")
    ok <- which(is.na(table$error))
    if (!length(ok)) {
      stop_input("`x` is a batch in which no recording could be analysed: %s",
                 table$error[1L])
    }
    if (length(read)) stop_input("`read` is for a file: a batch reads with its own settings.")
    batch <- list(table = table, analyses = x$analyses, settings = x$settings)
    settings <- explorer_settings(settings, x$settings)
    return(list(batch = batch, settings = settings,
                view = batch_view(batch, ok[1L], settings)))
  }
  view <- explorer_view(x, settings, read, name)
  list(batch = NULL, settings = view$settings, view = view)
}

# The explorer's settings: those given, else the analysis's or batch's (`from`), else
# the package's defaults; the burst method is the analysis's.
explorer_settings <- function(settings, from = NULL) {
  settings$dt <- settings$dt %||% from$dt %||% 0.005
  settings$max_lag <- settings$max_lag %||% from$max_lag %||% 0.05
  settings$burst_method <- from$burst_method %||% "max_interval"
  settings$burst_params <- from$burst_params %||% list()
  settings
}

# One recording as the explorer shows it: its `name` (a file's, an analysis's, else
# `name`), the `recording` (positions and groups in its channel table), the `tiling`
# matrix when an analysis brought it (else computed when first drawn), and the settings.
explorer_view <- function(x, settings, read = list(), name = NULL, positions = NULL) {
  tiling <- NULL
  from <- NULL
  if (is.character(x)) {
    if (length(x) != 1L || is.na(x)) {
      stop_input("`x` must be one file name, not %s.", shown(x))
    }
    name <- basename(x)
    x <- read_recording(x, read = read)
  } else if (length(read)) {
    stop_input("`read` holds options of a file's reader, but `x` is not a file.")
  }
  if (inherits(x, "brivane_analysis")) {
    from <- x$settings
    name <- x$name
    tiling <- x$tiling
    ch <- x$channels
    x <- recording(x$trains, rec_time = x$rec_time, x = as.double(ch$x),
                   y = as.double(ch$y))
  } else if (!inherits(x, "brivane_recording")) {
    if (!is.list(x) || is.data.frame(x) || !length(x)) {
      stop_input("`x` must be a recording, a file name, a list of spike trains, an analysis or a batch, not %s.",
                 describe(x))
    }
    x <- recording(x)
  }
  if (!length(x)) stop_input("`x` holds no channel.")
  if (!is.null(positions)) {
    ch <- x$channels
    at <- match(ch$name, positions$channel)
    ch$x <- positions$x[at]
    ch$y <- positions$y[at]
    x$channels <- ch
  }
  list(name = name %||% "recording", recording = x, tiling = tiling,
       settings = explorer_settings(settings, from))
}

# The view of a batch's recording `i`: its kept analysis, else the recording read from its
# path with the batch's reader options and positions.
batch_view <- function(batch, i, settings) {
  row <- batch$table[i, ]
  if (!is.na(row$error)) stop_input("The recording '%s' could not be analysed: %s", row$name, row$error)
  analysis <- batch$analyses[[i]]
  if (!is.null(analysis)) return(explorer_view(analysis, settings))
  explorer_view(row$path, settings, read = batch$settings$read %||% list(),
                positions = batch$settings$positions)
}

# The channels' table of a view: name, position (NA where unknown), group (or NULL) and
# firing rate.
view_channels <- function(view) {
  rec <- view$recording
  ch <- rec$channels
  n <- length(rec)
  position <- function(what) if (is.numeric(ch[[what]])) as.double(ch[[what]]) else rep(NA_real_, n)
  data.frame(name = names(rec), x = position("x"), y = position("y"),
             group = if (is.null(ch$group)) rep(NA_character_, n) else as.character(ch$group),
             rate = lengths(rec, use.names = FALSE) / (rec$end - rec$start),
             stringsAsFactors = FALSE)
}

# The window first shown: the whole recording, or its first minute when it is longer.
default_window <- function(rec) {
  c(rec$start, min(rec$end, rec$start + explorer_limits$default_window))
}

# `w` moved and cut to lie within the recording, keeping its length where it can.
clamp_window <- function(w, rec) {
  w <- sort(as.double(w))
  len <- min(diff(w), rec$end - rec$start)
  if (!is.finite(len) || len <= 0) return(default_window(rec))
  start <- min(max(w[1L], rec$start), rec$end - len)
  c(start, start + len)
}

# The pair of channels (their positions, in order) under a click at cell (i, j) of the heat map
# `heat`: the two channels of the cell, or for a block the most strongly coupled pair
# within it; NULL on the diagonal of single channels or outside the map.
heat_pair <- function(heat, i, j) {
  k <- length(heat$blocks)
  if (!is.finite(i) || !is.finite(j) || i < 1 || j < 1 || i > k || j > k) return(NULL)
  rows <- heat$blocks[[i]]
  cols <- heat$blocks[[j]]
  m <- heat$tiling[rows, cols, drop = FALSE]
  m[outer(rows, cols, `==`)] <- NA_real_
  if (all(is.na(m))) return(NULL)
  best <- which(m == max(m, na.rm = TRUE), arr.ind = TRUE)[1L, ]
  sort(c(rows[best[[1L]]], cols[best[[2L]]]))
}

# The heat map of the channels at positions `cells` of the tiling matrix: the matrix itself,
# or over `heat_cells` channels the mean of blocks of consecutive channels; `blocks` holds
# each row's channel positions.
heat_blocks <- function(tiling, cells) {
  n <- length(cells)
  size <- max(1L, as.integer(ceiling(n / explorer_limits$heat_cells)))
  group <- (seq_len(n) - 1L) %/% size + 1L
  blocks <- unname(split(cells, group))
  if (size == 1L) {
    values <- unname(tiling[cells, cells, drop = FALSE])
  } else {
    # a column block at a time, so that no copy of the whole matrix is made
    k <- length(blocks)
    values <- matrix(NA_real_, k, k)
    for (b in seq_len(k)) {
      part <- tiling[cells, blocks[[b]], drop = FALSE]
      known <- !is.na(part)
      part[!known] <- 0
      counts <- rowsum(rowSums(known), group)[, 1L]
      values[, b] <- ifelse(counts > 0, rowsum(rowSums(part), group)[, 1L] / counts, NA_real_)
    }
  }
  list(values = values, blocks = blocks, size = size, tiling = tiling)
}

# Drawing ----

# The raster of `trains` (a named list) from window[1] to window[2]: a tick per spike, or
# above `raster_channels` channels the density of spikes per channel and time bin.
draw_raster <- function(trains, window, highlight = character()) {
  n <- length(trains)
  graphics::par(mar = c(4, 6, 1, 1))
  if (!n) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No channel is shown.")
    return(invisible())
  }
  inside <- lapply(trains, function(t) t[t >= window[1L] & t <= window[2L]])
  graphics::plot(NA, xlim = window, ylim = c(n + 0.5, 0.5), xaxs = "i", yaxs = "i",
                 xlab = "time (s)", ylab = "", yaxt = "n")
  labels <- names(trains)
  if (n > explorer_limits$raster_channels) {
    bins <- explorer_limits$density_bins
    edges <- seq(window[1L], window[2L], length.out = bins + 1L)
    counts <- vapply(inside, function(t) {
      tabulate(findInterval(t, edges, rightmost.closed = TRUE, all.inside = TRUE), bins)
    }, numeric(bins))
    counts[counts == 0] <- NA
    graphics::image((edges[-1L] + edges[-(bins + 1L)]) / 2, seq_len(n),
                    matrix(counts, nrow = bins), add = TRUE, useRaster = TRUE,
                    col = grDevices::hcl.colors(32, "Inferno", rev = TRUE))
  } else {
    y <- rep.int(seq_len(n), lengths(inside))
    colour <- ifelse(labels %in% highlight, "firebrick", "black")
    graphics::segments(unlist(inside, use.names = FALSE), y - 0.4,
                       unlist(inside, use.names = FALSE), y + 0.4,
                       col = rep.int(colour, lengths(inside)), lwd = 1)
  }
  at <- unique(round(seq(1, n, length.out = min(n, 25L))))
  graphics::axis(2, at = at, labels = labels[at], las = 1, cex.axis = 0.8)
  invisible()
}

# The heat map of `heat` (from heat_blocks()), the cell of the selected pair boxed.
draw_heat <- function(heat, labels, pair = NULL) {
  k <- length(heat$blocks)
  graphics::par(mar = c(5, 6, 2, 1))
  if (k < 2L) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "Fewer than two channels are shown.")
    return(invisible())
  }
  values <- heat$values
  finite <- values[is.finite(values)]
  top <- if (length(finite)) max(abs(finite), 1e-3) else 1
  graphics::image(seq_len(k), seq_len(k), values, zlim = c(-top, top), xaxs = "i",
                  yaxs = "i", col = grDevices::hcl.colors(64, "Blue-Red 3"), axes = FALSE,
                  xlab = "", ylab = "", useRaster = k > 64L,
                  main = if (heat$size > 1L) {
                    sprintf("Tiling coefficient, mean of blocks of %d channels", heat$size)
                  } else {
                    "Tiling coefficient"
                  }, cex.main = 0.9)
  graphics::box()
  at <- unique(round(seq(1, k, length.out = min(k, 20L))))
  first <- vapply(heat$blocks, `[`, integer(1), 1L)
  graphics::axis(1, at = at, labels = labels[first[at]], las = 2, cex.axis = 0.75)
  graphics::axis(2, at = at, labels = labels[first[at]], las = 1, cex.axis = 0.75)
  if (!is.null(pair)) {
    block <- function(cell) which(vapply(heat$blocks, function(b) cell %in% b, logical(1)))
    i <- block(pair[1L])
    j <- block(pair[2L])
    if (length(i) && length(j)) {
      graphics::rect(i - 0.5, j - 0.5, i + 0.5, j + 0.5, border = "black", lwd = 2)
    }
  }
  invisible()
}

# A cross-correlogram `h` as bars, with its null's expected counts and band.
draw_correlogram <- function(h) {
  graphics::par(mar = c(4, 4, 1, 1))
  lags <- h$breaks * 1000
  null <- h$null
  top <- max(h$counts, null$upper, 1)
  graphics::plot(NA, xlim = range(lags), ylim = c(0, top * 1.05), xaxs = "i",
                 xlab = "lag (ms)", ylab = "pairs of spikes")
  k <- length(h$counts)
  if (!is.null(null)) {
    centres <- (lags[-1L] + lags[-(k + 1L)]) / 2
    graphics::polygon(c(centres, rev(centres)), c(null$lower, rev(null$upper)),
                      col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
  }
  graphics::rect(lags[-(k + 1L)], 0, lags[-1L], h$counts, col = "grey35", border = NA)
  if (!is.null(null)) graphics::lines(centres, null$expected, col = "steelblue", lwd = 2)
  invisible()
}

# The tiling coefficient of a pair over lags, `lagged` from tiling_lags() of two channels.
draw_lags <- function(lagged) {
  graphics::par(mar = c(4, 4, 1, 1))
  lags <- attr(lagged, "lags") * 1000
  values <- lagged[1L, 2L, ]
  graphics::plot(lags, values, type = "b", pch = 20, xlab = "lag (ms)",
                 ylab = "tiling coefficient")
  graphics::abline(h = 0, v = 0, col = "grey70")
  invisible()
}

# The electrode map: each channel at its position, coloured by its rate, those not shown
# faded, the selected channel and the pair's channels ringed.
draw_map <- function(channels, shown, selected = NULL, pair = character()) {
  graphics::par(mar = c(4, 4, 2, 1))
  known <- is.finite(channels$x) & is.finite(channels$y)
  if (!any(known)) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "The channels have no positions.")
    return(invisible())
  }
  rate <- channels$rate
  level <- findInterval(rate, seq(0, max(rate, 1e-9), length.out = 33L), all.inside = TRUE)
  colour <- grDevices::hcl.colors(32, "Viridis")[level]
  faded <- !seq_len(nrow(channels)) %in% shown
  if (any(faded)) colour[faded] <- grDevices::adjustcolor(colour[faded], 0.2)
  graphics::plot(channels$x[known], channels$y[known], pch = 19, col = colour[known],
                 cex = if (sum(known) > 500L) 0.5 else 1.6, asp = 1, xlab = "x (\u00b5m)",
                 ylab = "y (\u00b5m)", cex.main = 0.9,
                 main = "Electrodes by firing rate (click: a channel's bursts; brush: channels shown)")
  ring <- channels$name %in% c(selected, pair) & known
  if (any(ring)) {
    graphics::points(channels$x[ring], channels$y[ring], pch = 1, cex = 2.6, lwd = 2,
                     col = "firebrick")
  }
  invisible()
}

# The spikes of one channel in the window, its bursts as bars beneath them.
draw_bursts <- function(train, bursts, window) {
  graphics::par(mar = c(4, 4, 1, 1))
  graphics::plot(NA, xlim = window, ylim = c(0, 1), xaxs = "i", yaxt = "n",
                 xlab = "time (s)", ylab = "")
  shown <- bursts[bursts$end >= window[1L] & bursts$start <= window[2L], , drop = FALSE]
  if (nrow(shown)) {
    graphics::rect(shown$start, 0.1, shown$end, 0.4, col = "darkorange", border = NA)
  }
  t <- train[train >= window[1L] & train <= window[2L]]
  graphics::segments(t, 0.5, t, 0.9)
  invisible()
}

# The app ----

# The explorer of `source` (from explorer_source()) as a Shiny app.
explorer_app <- function(source) {
  shiny::shinyApp(explorer_ui(source), explorer_server(source))
}

explorer_ui <- function(source) {
  view <- source$view
  rec <- view$recording
  n <- length(rec)
  w <- default_window(rec)
  button <- function(id, label) shiny::actionButton(id, label, class = "btn-sm")
  recordings <- if (!is.null(source$batch)) {
    shiny::wellPanel(shiny::h4("Recordings"), shiny::uiOutput("recordings"))
  }
  shiny::fluidPage(
    title = "Brivane explorer",
    shiny::h3(shiny::textOutput("title", inline = TRUE)),
    recordings,
    shiny::sidebarLayout(
      shiny::sidebarPanel(
        width = 3,
        shiny::sliderInput("window", "Time window (s)", min = rec$start, max = rec$end,
                           value = w, step = window_step(rec)),
        shiny::div(button("pan_left", "\u25c0"), button("zoom_in", "+"),
                   button("zoom_out", "\u2212"), button("pan_right", "\u25b6"),
                   button("whole", "all")),
        shiny::p(shiny::textOutput("window_text")),
        shiny::sliderInput("channels", "Channels (by position)", min = 1, max = max(n, 2L),
                           value = c(1, n), step = 1),
        shiny::uiOutput("group_ui"),
        shiny::p(shiny::textOutput("shown_text")),
        button("clear_selection", "clear the map's selection"),
        shiny::selectizeInput("burst_channel", "Channel for bursts", choices = NULL)
      ),
      shiny::mainPanel(
        width = 9,
        shiny::plotOutput("raster", height = "340px", dblclick = "raster_dblclick",
                          brush = shiny::brushOpts("raster_brush", direction = "x",
                                                   resetOnNew = TRUE)),
        shiny::fluidRow(
          shiny::column(6, shiny::plotOutput("heat", height = "440px", click = "heat_click")),
          shiny::column(6, shiny::h4(shiny::textOutput("pair_title")),
                        shiny::plotOutput("correlogram", height = "200px"),
                        shiny::plotOutput("lags", height = "160px"),
                        shiny::tableOutput("significance"))),
        shiny::fluidRow(
          shiny::column(6, shiny::plotOutput("map", height = "360px", click = "map_click",
                                             brush = shiny::brushOpts("map_brush",
                                                                      resetOnNew = TRUE))),
          shiny::column(6, shiny::h4(shiny::textOutput("burst_title")),
                        shiny::plotOutput("bursts", height = "160px"),
                        shiny::tableOutput("burst_table")))
      )
    )
  )
}

# The step of the time slider: a thousandth of the recording, rounded.
window_step <- function(rec) signif((rec$end - rec$start) / 1000, 1)

# The server: every reactive value a view needs, reset when a batch opens another
# recording.
explorer_server <- function(source) {
  function(input, output, session) {
    view <- shiny::reactiveVal(source$view)
    win <- shiny::reactiveVal(default_window(source$view$recording))
    pair <- shiny::reactiveVal(NULL)
    map_selection <- shiny::reactiveVal(NULL)
    selected_channel <- shiny::reactiveVal(names(source$view$recording)[1L])

    rec <- shiny::reactive(view()$recording)
    channels <- shiny::reactive(view_channels(view()))
    # The first page is sent before the tiling coefficients are computed, so the raster
    # and the map show at once however long they take.
    first_sent <- shiny::reactiveVal(FALSE)
    session$onFlushed(function() first_sent(TRUE), once = TRUE)
    tiling <- shiny::reactive({
      v <- view()
      if (!is.null(v$tiling)) return(v$tiling)
      shiny::req(first_sent())
      shiny::withProgress(message = "Tiling coefficients of every pair", value = 0.2, {
        tiling_matrix(v$recording, dt = v$settings$dt)
      })
    })

    open_view <- function(v) {
      view(v)
      r <- v$recording
      w <- default_window(r)
      win(w)
      pair(NULL)
      map_selection(NULL)
      selected_channel(names(r)[1L])
      shiny::updateSliderInput(session, "window", min = r$start, max = r$end, value = w,
                               step = window_step(r))
      shiny::updateSliderInput(session, "channels", min = 1, max = max(length(r), 2L),
                               value = c(1, length(r)))
      update_burst_choices()
    }
    update_burst_choices <- function() {
      shiny::updateSelectizeInput(session, "burst_channel", choices = names(rec()),
                                  selected = selected_channel(), server = TRUE)
    }
    shiny::observeEvent(TRUE, update_burst_choices(), once = TRUE)

    output$title <- shiny::renderText({
      r <- rec()
      sprintf("%s: %d channels, %s to %s s", view()$name, length(r), format(r$start),
              format(r$end))
    })

    # the time window
    shiny::observeEvent(input$window, {
      w <- clamp_window(input$window, rec())
      if (max(abs(w - win())) > window_step(rec()) / 2) win(w)
    }, ignoreInit = TRUE)
    shiny::observeEvent(win(), {
      if (is.null(input$window) ||
          max(abs(as.double(input$window) - win())) > window_step(rec()) / 2) {
        shiny::updateSliderInput(session, "window", value = win())
      }
    }, ignoreInit = TRUE)
    shiny::observeEvent(input$raster_brush, {
      b <- input$raster_brush
      if (b$xmax > b$xmin) win(clamp_window(c(b$xmin, b$xmax), rec()))
    })
    whole <- function() win(c(rec()$start, rec()$end))
    shiny::observeEvent(input$raster_dblclick, whole())
    shiny::observeEvent(input$whole, whole())
    move <- function(by) win(clamp_window(win() + by * diff(win()), rec()))
    shiny::observeEvent(input$pan_left, move(-0.5))
    shiny::observeEvent(input$pan_right, move(0.5))
    zoom <- function(factor) {
      w <- win()
      half <- diff(w) * factor / 2
      win(clamp_window(mean(w) + c(-half, half), rec()))
    }
    shiny::observeEvent(input$zoom_in, zoom(0.5))
    shiny::observeEvent(input$zoom_out, zoom(2))
    output$window_text <- shiny::renderText({
      w <- win()
      sprintf("Shown: %s to %s s (%s s)", format(w[1L], digits = 6), format(w[2L], digits = 6),
              format(diff(w), digits = 4))
    })

    # the channels shown
    output$group_ui <- shiny::renderUI({
      groups <- sort(unique(stats::na.omit(channels()$group)))
      if (length(groups)) {
        shiny::selectInput("group", "Group", choices = c("all", groups), selected = "all")
      }
    })
    shown <- shiny::reactive({
      ch <- channels()
      n <- nrow(ch)
      range <- round(input$channels %||% c(1, n))
      cells <- seq_len(n)
      cells <- cells[cells >= range[1L] & cells <= min(range[2L], n)]
      group <- input$group
      if (!is.null(group) && group != "all") cells <- cells[cells %in% which(ch$group == group)]
      picked <- map_selection()
      if (length(picked)) cells <- cells[ch$name[cells] %in% picked]
      cells
    })
    output$shown_text <- shiny::renderText({
      sprintf("%d of %d channels shown%s", length(shown()), nrow(channels()),
              if (length(map_selection())) " (selected on the map)" else "")
    })
    shiny::observeEvent(input$clear_selection, map_selection(NULL))

    output$raster <- shiny::renderPlot({
      r <- rec()
      cells <- shown()
      draw_raster(as.list(r)[cells], win(), c(pair(), selected_channel()))
    })

    # the heat map and the selected pair
    heat <- shiny::reactive(heat_blocks(tiling(), shown()))
    output$heat <- shiny::renderPlot({
      h <- heat()
      p <- pair()
      draw_heat(h, names(rec()), if (!is.null(p)) match(p, names(rec())))
    })
    shiny::observeEvent(input$heat_click, {
      click <- input$heat_click
      cells <- heat_pair(heat(), round(click$x), round(click$y))
      if (!is.null(cells)) pair(names(rec())[cells])
    })
    pair_result <- shiny::reactive({
      p <- pair()
      shiny::req(p)
      v <- view()
      explorer_pair(v$recording, p, v$settings)
    })
    output$pair_title <- shiny::renderText({
      p <- pair()
      if (is.null(p)) "Click a cell of the heat map to see its pair" else
        sprintf("Pair %s \u00d7 %s", p[1L], p[2L])
    })
    output$correlogram <- shiny::renderPlot(draw_correlogram(pair_result()$correlogram))
    output$lags <- shiny::renderPlot(draw_lags(pair_result()$lags))
    output$significance <- shiny::renderTable({
      s <- pair_result()$significance
      data.frame(pair = paste(s$cell1, s$cell2, sep = " \u00d7 "), tiling = s$observed,
                 null_mean = s$null_mean, z = s$z, p = s$p, check.names = FALSE)
    }, digits = 4)

    # the electrode map
    output$map <- shiny::renderPlot(draw_map(channels(), shown(), selected_channel(), pair()))
    shiny::observeEvent(input$map_click, {
      ch <- channels()
      near <- shiny::nearPoints(ch, input$map_click, xvar = "x", yvar = "y", maxpoints = 1,
                                threshold = 15)
      if (nrow(near)) {
        selected_channel(near$name)
        update_burst_choices()
      }
    })
    shiny::observeEvent(input$map_brush, {
      picked <- shiny::brushedPoints(channels(), input$map_brush, xvar = "x", yvar = "y")
      if (nrow(picked)) map_selection(picked$name)
    })

    # the bursts of the selected channel
    shiny::observeEvent(input$burst_channel, {
      if (nzchar(input$burst_channel) && input$burst_channel %in% names(rec())) {
        selected_channel(input$burst_channel)
      }
    })
    bursts <- shiny::reactive({
      v <- view()
      ch <- selected_channel()
      shiny::req(ch %in% names(v$recording))
      detect_bursts(v$recording[ch], v$settings$burst_method, v$settings$burst_params)
    })
    output$burst_title <- shiny::renderText({
      b <- bursts()
      r <- rec()
      sprintf("Bursts of %s: %d (%.2f per minute)", selected_channel(), nrow(b),
              nrow(b) / ((r$end - r$start) / 60))
    })
    output$bursts <- shiny::renderPlot(draw_bursts(rec()[[selected_channel()]], bursts(), win()))
    output$burst_table <- shiny::renderTable({
      b <- bursts()
      w <- win()
      inside <- b[b$end >= w[1L] & b$start <= w[2L], c("start", "end", "n_spikes", "duration"),
                  drop = FALSE]
      utils::head(as.data.frame(inside), 8L)
    }, digits = 3)

    # a batch's recordings
    if (!is.null(source$batch)) {
      batch <- source$batch
      output$recordings <- shiny::renderUI(recordings_table(batch$table, view()$name))
      shiny::observeEvent(input$open_recording, {
        i <- as.integer(input$open_recording)
        if (is.na(i) || i < 1L || i > nrow(batch$table)) return()
        opened <- tryCatch(
          shiny::withProgress(message = sprintf("Opening %s", batch$table$name[i]), value = 0.3,
                              batch_view(batch, i, source$settings)),
          error = function(e) {
            shiny::showNotification(conditionMessage(e), type = "error", duration = 10)
            NULL
          })
        if (!is.null(opened)) open_view(opened)
      })
    }
  }
}

# The pair `p` (two channel names) of `rec`: its cross-correlogram against a jitter null,
# its tiling coefficient over lags and its significance against shift surrogates.
explorer_pair <- function(rec, p, settings) {
  two <- rec[p]
  max_lag <- settings$max_lag
  shiny::withProgress(message = sprintf("Pair %s \u00d7 %s", p[1L], p[2L]), value = 0, {
    shiny::setProgress(0.05, detail = "cross-correlogram and its jitter null")
    correlogram <- cross_correlation(two[[1L]], two[[2L]], max_lag = max_lag, nbins = 50L,
                                     null = "jitter", width = settings$width,
                                     n_surrogates = settings$n_surrogates,
                                     rec_time = c(rec$start, rec$end), seed = 1L)
    shiny::setProgress(0.5, detail = "tiling coefficient over lags")
    lags <- tiling_lags(two, dt = settings$dt, lags = seq(-max_lag, max_lag, length.out = 41L))
    shiny::setProgress(0.6, detail = "significance against surrogates")
    significance <- pair_significance(two, dt = settings$dt,
                                      n_surrogates = settings$n_surrogates,
                                      selected = rbind(p), seed = 1L)
    shiny::setProgress(1)
  })
  list(correlogram = correlogram, lags = lags, significance = significance)
}

# The batch's recordings as a table whose names open them, the one open marked.
recordings_table <- function(table, open) {
  cell <- function(v, digits = 3) if (is.na(v)) "" else format(v, digits = digits)
  rows <- lapply(seq_len(nrow(table)), function(i) {
    r <- table[i, ]
    name <- if (is.na(r$error)) {
      shiny::tags$a(href = "#", class = "open-recording", `data-recording` = i,
                    onclick = sprintf("Shiny.setInputValue('open_recording', %d, {priority: 'event'}); return false;", i),
                    r$name)
    } else {
      r$name
    }
    shiny::tags$tr(class = if (identical(r$name, open)) "info",
                   shiny::tags$td(name), shiny::tags$td(cell(r$n_channels)),
                   shiny::tags$td(cell(r$duration, 4)), shiny::tags$td(cell(r$mean_rate)),
                   shiny::tags$td(cell(r$tiling_mean)),
                   shiny::tags$td(if (is.na(r$error)) "" else r$error))
  })
  shiny::tags$table(
    class = "table table-condensed table-hover",
    shiny::tags$thead(shiny::tags$tr(lapply(c("recording", "channels", "duration (s)",
                                              "rate (Hz)", "tiling mean", "error"),
                                            shiny::tags$th))),
    shiny::tags$tbody(rows))
}
