/*
 * Runs the tests with one TestWorld that they share, built when a test first asks for it.
 */
#include "SharedWorld.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<TestWorld>& worldSlot() {
    static std::unique_ptr<TestWorld> world;
    return world;
}

class WorldEnvironment : public ::testing::Environment {
public:
    // Destroys the world while main still runs, not during static destruction.
    void TearDown() override { worldSlot().reset(); }
};

} // namespace

TestWorld& SharedWorld() {
    if (!worldSlot())
        worldSlot() = std::make_unique<TestWorld>();
    return *worldSlot();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment); // gtest owns it
    return RUN_ALL_TESTS();
}
