// The benchmark inputs: ascending Poisson-like trains, one spike per time unit on average,
// drawn from a fixed seed so that every run measures the same spikes.
#include "harness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <random>

namespace bench {
namespace {

// One stream per train: the same train, whatever else was made before it.
std::mt19937_64 stream(std::uint64_t kind, std::uint64_t size, std::uint64_t train) {
  std::seed_seq seed{std::uint64_t{20261222}, kind, size, train};
  return std::mt19937_64(seed);
}

// An exponential interval of mean 1, from the top 53 bits of one draw.
double interval(std::mt19937_64& rng) {
  const double u = static_cast<double>(rng() >> 11) * 0x1p-53;  // in [0, 1)
  return -std::log1p(-u);
}

std::vector<double> train_of_count(std::mt19937_64 rng, std::int64_t n) {
  std::vector<double> spikes(static_cast<std::size_t>(n));
  double t = 0;
  for (double& x : spikes) x = t += interval(rng);
  return spikes;
}

std::vector<double> train_of_duration(std::mt19937_64 rng, double duration) {
  std::vector<double> spikes;
  for (double t = interval(rng); t < duration; t += interval(rng)) spikes.push_back(t);
  return spikes;
}

}  // namespace

const Pair& pair(std::int64_t n) {
  static std::map<std::int64_t, std::unique_ptr<Pair>> made;
  std::unique_ptr<Pair>& p = made[n];
  if (!p) {
    p = std::make_unique<Pair>();
    p->a = train_of_count(stream(1, n, 0), n);
    p->b = train_of_count(stream(1, n, 1), n);
    p->na = static_cast<int>(p->a.size());
    p->nb = static_cast<int>(p->b.size());
    p->spikes = p->a;
    p->spikes.insert(p->spikes.end(), p->b.begin(), p->b.end());
    p->nspikes = {p->na, p->nb};
    p->first_index = {0, p->na};
    p->duration = std::ceil(std::max(p->a.back(), p->b.back()));
    p->input = {"pair/" + std::to_string(n), static_cast<double>(p->na + p->nb)};
  }
  return *p;
}

const Cells& cells(std::int64_t ncells) {
  static std::map<std::int64_t, std::unique_ptr<Cells>> made;
  std::unique_ptr<Cells>& c = made[ncells];
  if (!c) {
    c = std::make_unique<Cells>();
    c->ncells = static_cast<int>(ncells);
    c->duration = cell_duration;
    for (std::int64_t k = 0; k < ncells; ++k) {
      // Cell k is the same train in every recording that has it.
      const std::vector<double> train = train_of_duration(stream(2, 0, k), cell_duration);
      c->first_index.push_back(static_cast<int>(c->spikes.size()));
      c->nspikes.push_back(static_cast<int>(train.size()));
      c->spikes.insert(c->spikes.end(), train.begin(), train.end());
    }
    c->input = {"cells/" + std::to_string(ncells), static_cast<double>(c->spikes.size())};
  }
  return *c;
}

const Bursts& bursts(std::int64_t ncells) {
  constexpr double mean_gap = 60, mean_burst = 8;  // about 30 bursts per cell
  static std::map<std::int64_t, std::unique_ptr<Bursts>> made;
  std::unique_ptr<Bursts>& b = made[ncells];
  if (!b) {
    b = std::make_unique<Bursts>();
    b->ncells = static_cast<int>(ncells);
    for (std::int64_t k = 0; k < ncells; ++k) {
      std::mt19937_64 rng = stream(3, 0, k);
      b->first_burst.push_back(static_cast<int>(b->start.size()));
      double in_bursts = 0;
      for (double t = mean_gap * interval(rng); t < cell_duration;) {
        const double end = t + mean_burst * interval(rng);
        b->start.push_back(t);
        b->end.push_back(end);
        in_bursts += end - t;
        t = end + mean_gap * interval(rng);
      }
      b->nbursts.push_back(static_cast<int>(b->start.size()) - b->first_burst.back());
      b->norm.push_back(in_bursts);
    }
    b->input = {"bursts/" + std::to_string(ncells), 2.0 * static_cast<double>(b->start.size())};
  }
  return *b;
}

}  // namespace bench
