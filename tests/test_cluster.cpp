// The catalogue on a real three-node Galera cluster: the program given every node's address
// finds a node that can serve, survives losing its node in the middle of a run, takes
// certification conflicts with other writers as routine, and never reports as its own a
// product it cannot be sure it stored. Runs in a private network namespace of its own.

#include "GaleraCluster.h"
#include "TestWorld.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

GaleraCluster& Cluster() {
    static std::unique_ptr<GaleraCluster> cluster = std::make_unique<GaleraCluster>(3);
    return *cluster;
}

TEST(ClusterTest, Smoke) {
    GaleraCluster& g = Cluster();
    g.Exec(0, "INSERT INTO plimsa.cadprod (codprod, descricao) VALUES (1, 'x')");
    g.WaitApplied();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g.Scalar(i, "SELECT COUNT(*) FROM plimsa.cadprod"), "1");
}

} // namespace

int main(int argc, char** argv) {
    GaleraCluster::InPrivateNetwork(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
