// Spike time tiling coefficient of one pair of trains and of every pair of trains, and its
// two kernels: the spikes of one train near the other, and the time a train's tiles cover.
#include "brivane.h"

#include <R_ext/Arith.h>

#include <cmath>
#include <cstddef>

// Number of spikes of A with a spike of B within dt (inclusive), by the documented sweep:
// the position j in B only moves forward, past spikes more than dt before the spike of A.
double run_P(int n_a, int n_b, double dt, const double* spikes_a,
             const double* spikes_b) noexcept {
  if (n_a <= 0) return 0.0;
  const std::ptrdiff_t na = n_a;
  const std::ptrdiff_t nb = n_b;
  std::ptrdiff_t count = 0;
  std::ptrdiff_t j = 0;
  for (std::ptrdiff_t i = 0; i < na; ++i) {
    const double a = spikes_a[i];
    while (j < nb) {
      const double b = spikes_b[j];
      if (std::fabs(a - b) <= dt) {
        ++count;
        break;
      }
      if (b > a) break;
      ++j;
    }
  }
  return static_cast<double>(count);
}

// Time covered by the tiles [s - dt, s + dt] of the train, clipped at the recording's ends,
// each step in the order its brackets give. A single spike tests its end clip as
// dt + f > rec_end, two or more as rec_end - l < dt. An empty train reads no spike.
double run_T(int n_train, double dt, double rec_start, double rec_end,
             const double* train) noexcept {
  if (n_train <= 0) return 0.0;
  const std::ptrdiff_t n = n_train;
  const double count = static_cast<double>(n_train);
  const double first = train[0];
  const double last = train[n - 1];
  double total = (count + count) * dt;
  if (n == 1) {
    if (first - rec_start < dt) total = ((total - rec_start) + first) - dt;
    if (dt + first > rec_end) total = ((total - first) - dt) + rec_end;
    return total;
  }
  const double width = dt + dt;
  for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
    const double diff = train[i + 1] - train[i];
    if (diff < width) total = (total - width) + diff;
  }
  if (first - rec_start < dt) total = ((total - rec_start) + first) - dt;
  if (rec_end - last < dt) total = ((total - last) - dt) + rec_end;
  return total;
}

// Writes the tiling coefficient of A and B to result[0], or NaN without reading either train
// when one is empty; kernels in the order: coverage of A, of B, A near B, B near A.
void run_TM(const int* n_a, const int* n_b, const double* dt, const double* rec_time,
            double* result, const double* spikes_a, const double* spikes_b) noexcept {
  const int na = n_a[0];
  const int nb = n_b[0];
  if (na <= 0 || nb <= 0) {
    result[0] = R_NaN;
    return;
  }
  const double window = dt[0];
  const double start = rec_time[0];
  const double end = rec_time[1];
  const double length = end - start;
  const double t_a = run_T(na, window, start, end, spikes_a) / length;
  const double t_b = run_T(nb, window, start, end, spikes_b) / length;
  const double p_a = run_P(na, nb, window, spikes_a, spikes_b) / static_cast<double>(na);
  const double p_b = run_P(nb, na, window, spikes_b, spikes_a) / static_cast<double>(nb);
  result[0] = ((p_a - t_b) * 0.5) / (1.0 - p_a * t_b) + ((p_b - t_a) * 0.5) / (1.0 - t_a * p_b);
}

// Writes the tiling coefficient of every pair of trains i <= j to result[i + j * n]; train k
// is nspikes[k] spikes from spikes[first_index[k]].
void tiling_arr(const double* spikes, const int* ncells, const int* nspikes,
                const int* first_index, const double* rec_time, const double* dt,
                double* result) noexcept {
  using brivane::train_start;
  const std::ptrdiff_t n = ncells[0];
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double* train_i = train_start(spikes, first_index[i], nspikes[i]);
    for (std::ptrdiff_t j = i; j < n; ++j) {
      double coefficient;
      run_TM(&nspikes[i], &nspikes[j], dt, rec_time, &coefficient, train_i,
             train_start(spikes, first_index[j], nspikes[j]));
      result[i + j * n] = coefficient;
    }
  }
}
