#include "dsp/filters/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace nimbrel;

// The partitioned convolution against the plain dot products of each row with the input window,
// host sample by host sample: rows long and short (one tail partition, and a last partition cut
// short), a reset in the middle of a block, silence, full-scale noise and a single impulse that
// walks through every partition.
TEST (PartitionedConvolver, ComputesTheDotProductsOfEveryRowWithTheWindow)
{
    constexpr int block = PartitionedConvolver::blockSize;
    struct Case
    {
        int length;
        int samples;
        int resetAt;
    } cases[] = { { 1184, 4 * 1184, 1000 }, { 640, 3000, 77 }, { 128, 700, 64 }, { 624, 2000, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        std::mt19937 random ((unsigned) c.length);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);

        std::vector<float> rows ((size_t) (4 * c.length));
        for (auto& tap : rows)
            tap = unit (random) * 0.05f;

        PartitionedConvolver convolver;
        convolver.prepare (rows.data(), c.length);
        ASSERT_EQ (convolver.getLength(), c.length);

        // Inputs of both channels with their histories; windows are the last `length`, oldest first.
        std::vector<float> left ((size_t) c.length, 0.0f), right ((size_t) c.length, 0.0f);
        double worst = 0.0;

        for (int n = 0; n < c.samples; ++n)
        {
            if (n == c.resetAt)
            {
                convolver.reset();
                std::fill (left.begin(), left.end(), 0.0f);
                std::fill (right.begin(), right.end(), 0.0f);
            }

            const bool impulse = n >= c.samples / 2;
            left.push_back (impulse ? (n == c.samples / 2 ? 1.0f : 0.0f) : unit (random));
            right.push_back (impulse ? (n == c.samples / 2 + 3 ? -1.0f : 0.0f) : (n % 300 < 100 ? 0.0f : unit (random)));
            const float* windowLeft = left.data() + left.size() - (size_t) c.length;
            const float* windowRight = right.data() + right.size() - (size_t) c.length;

            float fastLeft[4], fastRight[4];
            convolver.process (windowLeft, windowRight, fastLeft, fastRight);

            for (int r = 0; r < 4; ++r)
            {
                double expectedLeft = 0.0, expectedRight = 0.0, scale = 0.0;
                for (int i = 0; i < c.length; ++i)
                {
                    const double tap = rows[(size_t) (r * c.length + i)];
                    expectedLeft += tap * windowLeft[i];
                    expectedRight += tap * windowRight[i];
                    scale += std::abs (tap);
                }
                worst = std::max ({ worst, std::abs (fastLeft[r] - expectedLeft) / scale, std::abs (fastRight[r] - expectedRight) / scale });
                ASSERT_LT (std::abs (fastLeft[r] - expectedLeft), 1.0e-6 * scale) << "row " << r << " at " << n << " (block " << n / block << ")";
                ASSERT_LT (std::abs (fastRight[r] - expectedRight), 1.0e-6 * scale) << "row " << r << " at " << n;
            }
        }
        EXPECT_GT (worst, 0.0); // the comparison saw rounding, so it compared real values
    }
}
