// The view layer against the same arithmetic on plain arrays: tiling 1,000 subviews in rows
// against tiling 1,000 rectangles, and a hit test through a tree 10 deep and 10 wide against a
// loop over the same rectangles.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/geometry.hpp"
#include "platform/view.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

namespace {

constexpr int tiled_views = 1000;
constexpr double tiled_width = 1000;
constexpr int tree_depth = 10;
constexpr int tree_width = 10;

double tile_width(int i) { return 20 + (i * 37) % 60; }

void arrange_tiled_1000_views(benchmark::State& state) {
  const auto view = rt::make<platform::View>(platform::make_rect(0, 0, tiled_width, 1000));
  for (int i = 0; i < tiled_views; ++i)
    view->add_subview(rt::make<platform::View>(platform::make_rect(0, 0, tile_width(i), 10)));
  for (auto _ : state) benchmark::DoNotOptimize(tessarine::arrange_tiled(*view));
}
BENCHMARK(arrange_tiled_1000_views);

// The same rows and centres, computed on a plain array of rectangles.
[[gnu::noinline]] std::vector<std::size_t> tile_rectangles(std::vector<rt::Rect>& rects, double width) {
  std::vector<std::size_t> row_starts;
  double running = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const double w = rects[i].size.width;
    if (row_starts.empty() || (running + w > width && i > row_starts.back())) {
      row_starts.push_back(i);
      running = w;
    } else {
      running += w;
    }
  }
  double y = 5;
  for (std::size_t r = 0; r < row_starts.size(); ++r) {
    const std::size_t end = r + 1 < row_starts.size() ? row_starts[r + 1] : rects.size();
    double total = 0;
    for (std::size_t i = row_starts[r]; i < end; ++i) total += rects[i].size.width;
    const double gap = (width - total) / static_cast<double>(end - row_starts[r] + 1);
    double x = 0;
    for (std::size_t i = row_starts[r]; i < end; ++i) {
      const rt::Size size = rects[i].size;
      // The centre (x + gap + width / 2, y + 15), as an origin.
      rects[i].origin = {x + gap, y + 15 - size.height / 2};
      x += gap + size.width;
    }
    y += 30;
  }
  return row_starts;
}

void tile_1000_plain_rectangles(benchmark::State& state) {
  std::vector<rt::Rect> rects;
  for (int i = 0; i < tiled_views; ++i) rects.push_back(platform::make_rect(0, 0, tile_width(i), 10));
  for (auto _ : state) benchmark::DoNotOptimize(tile_rectangles(rects, tiled_width));
}
BENCHMARK(tile_1000_plain_rectangles);

// Each level holds ten views: the backmost goes one level deeper and holds the point, the other
// nine are elsewhere, so a hit test looks at all of them.
struct HitTree {
  std::shared_ptr<platform::View> root = rt::make<platform::View>(platform::make_rect(0, 0, 1000, 1000));
  std::vector<rt::Rect> window_rects;  // the same frames in the root's coordinates, depth first
  rt::Point point{tree_depth + 2.5, tree_depth + 2.5};

  HitTree() {
    platform::View* level = root.get();
    rt::Point offset{0, 0};
    for (int depth = 0; depth < tree_depth; ++depth) {
      const rt::Rect size = level->frame();
      auto deeper = rt::make<platform::View>(platform::make_rect(1, 1, size.size.width - 2, size.size.height - 2));
      level->add_subview(deeper);
      window_rects.push_back(
          platform::make_rect(offset.x + 1, offset.y + 1, size.size.width - 2, size.size.height - 2));
      for (int i = 1; i < tree_width; ++i) {
        const rt::Rect elsewhere = platform::make_rect(400 + 20 * i, 400, 10, 10);
        level->add_subview(rt::make<platform::View>(elsewhere));
        window_rects.push_back(
            platform::make_rect(offset.x + elsewhere.origin.x, offset.y + elsewhere.origin.y, 10, 10));
      }
      offset = {offset.x + 1, offset.y + 1};
      level = deeper.get();
    }
  }
};

void hit_test_tree_10_deep_10_wide(benchmark::State& state) {
  const HitTree tree;
  const platform::View* deepest = nullptr;
  for (auto _ : state) {
    deepest = tree.root->hit_test(tree.point);
    benchmark::DoNotOptimize(deepest);
  }
  if (!deepest || !deepest->subviews().empty()) state.SkipWithError("the deepest view was not hit");
}
BENCHMARK(hit_test_tree_10_deep_10_wide);

[[gnu::noinline]] int last_rect_containing(const std::vector<rt::Rect>& rects, rt::Point point) {
  int hit = -1;
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (platform::mouse_in_rect(point, rects[i], false)) hit = static_cast<int>(i);
  return hit;
}

void hit_test_plain_loop_100_rectangles(benchmark::State& state) {
  const HitTree tree;
  int hit = -1;
  for (auto _ : state) {
    hit = last_rect_containing(tree.window_rects, tree.point);
    benchmark::DoNotOptimize(hit);
  }
  if (hit != (tree_depth - 1) * tree_width) state.SkipWithError("the deepest rectangle was not hit");
}
BENCHMARK(hit_test_plain_loop_100_rectangles);

}  // namespace
