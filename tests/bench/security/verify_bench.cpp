#include <benchmark/benchmark.h>

#include "security/admission.h"
#include "security/verified_signatures.h"
#include "tests/support/admission_fixture.h"

// Admission of one grant plus command per iteration, against the bound it cannot beat:
// the two Ed25519 verifications it contains, timed in the same run.
namespace keystead {
namespace {

struct Prepared
{
    test::AdmissionFixture fixture;
    Request request = fixture.request();
};

const Prepared &prepared()
{
    static const Prepared instance;
    return instance;
}

void VerifyGrantAndCommand(benchmark::State &state)
{
    const Prepared &p = prepared();
    for (auto _ : state) {
        // A signature verified once is remembered; each iteration must do the arithmetic.
        state.PauseTiming();
        ForgetVerifiedSignatures();
        state.ResumeTiming();
        Verified verified = Verify(p.request, p.fixture.policy, p.fixture.payload, p.fixture.now);
        benchmark::DoNotOptimize(verified);
    }
    state.SetItemsProcessed(state.iterations());
}

void TwoRawEd25519Verifications(benchmark::State &state)
{
    const Prepared &p = prepared();
    const Bytes grantBody = Decode(p.request.grant.body, -1), grantSignature = Decode(p.request.grant.signature, 64);
    const Bytes commandBody = Decode(p.request.command.body, -1),
                commandSignature = Decode(p.request.command.signature, 64);
    const Bytes &ownerKey = p.fixture.owner.pair.publicKey();
    const Bytes &subjectKey = p.fixture.subjectKey.pair.publicKey();
    for (auto _ : state) {
        bool ok = Ed25519Verify(ownerKey, grantBody, grantSignature);
        ok &= Ed25519Verify(subjectKey, commandBody, commandSignature);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(VerifyGrantAndCommand);
BENCHMARK(TwoRawEd25519Verifications);

} // namespace
} // namespace keystead
