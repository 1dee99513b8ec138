// A simulated platform installed for one test, with the reader link's
// process-wide state reset around it.
#pragma once

#include <gtest/gtest.h>

#include "reader/reader_link.h"
#include "reader/sim/sim_platform.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        hid::SetActivePlatform(&sim);
        g_nReaderKind = g_nSessionKind = READER_NONE;
        g_nInReportLen = g_nOutReportLen = 0;
    }
    void TearDown() override {
        // Whatever the path taken, nothing the program opened may stay open.
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.OpenLists(), 0);
        EXPECT_EQ(sim.PendingOperations(), 0);
        EXPECT_EQ(sim.OperationsDroppedWhilePending(), 0);
        hid::SetActivePlatform(nullptr);
    }

    // Adds `device` as the only supported reader, of `kind`, and opens it.
    ReaderHandle Open(ReaderKind kind, hid::sim::Interface device) {
        reader = &sim.Add(std::move(device));
        g_nReaderKind = kind;
        return OpenReader();
    }

    hid::sim::Platform sim;
    hid::sim::Interface* reader = nullptr;
};
