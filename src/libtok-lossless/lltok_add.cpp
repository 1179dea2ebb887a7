// Making the lossless classifier and adding tokens to it.
//
// A token is first compared with the cached class (the last class used that has fewer than
// five runs: letters and dots repeat). Otherwise it is looked up among the classes of the cell
// of its size by a 32-bit hash of the whole run list: when an equal class is there the token
// joins it, else a new class with the caller's number is made of it. Equality is the run count,
// the hash and every u16 of the runs. Runs per the token run-list convention of qtz_lltok.h.
#include <algorithm>
#include <cstring>

#include "lltok_tables.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tc_util_internal.h"

namespace lltok {
namespace {

static_assert(sizeof(QtzLlClass) <= static_cast<size_t>(qtz::kPoolSize[4]));

// Width (the largest first + second) and height (the last row + 1) of a run list; false when
// either does not fit a token's 16-bit size.
bool measureRuns(const uint16_t *runs, int32_t runCount, int16_t *width, int16_t *height) {
  int64_t lastRow = -1, right = 0;
  tcutil::forEachTokenRun(runs, runCount, [&](int64_t row, int64_t first, int64_t length) {
    right = std::max(right, first + length);
    lastRow = std::max(lastRow, row);
    return true;
  });
  if (right > INT16_MAX || lastRow + 1 > INT16_MAX) return false;
  *width = static_cast<int16_t>(right);
  *height = static_cast<int16_t>(lastRow + 1);
  return true;
}

bool cacheHolds(const QtzLlClass *cached, const QtzLlToken *token) {
  if (cached->runs == nullptr || token->runs == nullptr || cached->runCount != token->runCount)
    return false;
  if ((token->width >= 0 && token->width != cached->width) ||
      (token->height >= 0 && token->height != cached->height))
    return false;
  return std::memcmp(cached->runs, token->runs, 4 * static_cast<size_t>(token->runCount)) == 0;
}

// The token joins an existing class.
int32_t join(QtzLlTokenizer *tok, QtzLlClass *cls, QtzLlToken *token, int32_t *number) {
  int32_t status =
      QtzAdt_liAdd(cls->members, reinterpret_cast<void *>(uintptr_t{token->user}), nullptr);
  if (status != QTZ_OK) return status;
  ++cls->memberCount;
  if (cls->runCount < kSmallRuns) tok->cache = cls;
  *number = cls->number;
  return QTZ_OK;
}

// Takes over (frees) the token's run list unless the classifier copies runs.
void dropTokenRuns(QtzLlTokenizer *tok, QtzLlToken *token) {
  if ((tok->flags & QTZ_LLTOK_COPY_RUNS) != 0) return;
  qtz::release(tok->state, token->runs);
  token->runs = nullptr;
}

// Frees a class that was not kept (its runs only when they are a copy).
void dropClass(QtzLlTokenizer *tok, QtzLlClass *cls) {
  if ((tok->flags & QTZ_LLTOK_COPY_RUNS) != 0) qtz::release(tok->state, cls->runs);
  qtz::poolGive<4>(tok->state, cls);
}

// A new class of the token with its member list; its runs are the token's (or a copy).
int32_t makeClass(QtzLlTokenizer *tok, const QtzLlToken *token, int32_t newNumber, uint32_t hash,
                  QtzLlClass **out) {
  QtzState *state = tok->state;
  QtzLlClass *cls = nullptr;
  int32_t status = qtz::poolTake<4>(state, &cls);
  if (status != QTZ_OK) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const size_t bytes = 4 * static_cast<size_t>(token->runCount);
  uint16_t *runs = token->runs;
  if ((tok->flags & QTZ_LLTOK_COPY_RUNS) != 0) {
    runs = static_cast<uint16_t *>(qtz::allocate(state, bytes == 0 ? 4 : bytes));
    if (runs == nullptr) {
      qtz::poolGive<4>(state, cls);
      return qtz::report(state, QTZ_ERR_NO_MEMORY);
    }
    std::memcpy(runs, token->runs, bytes);
  }
  *cls =
      QtzLlClass{runs, token->runCount, token->width, token->height, newNumber, nullptr, 1, hash};
  status = QtzAdt_liNew(&cls->members, state);
  if (status == QTZ_OK) {
    status = QtzAdt_liAdd(cls->members, reinterpret_cast<void *>(uintptr_t{token->user}), nullptr);
    if (status != QTZ_OK) QtzAdt_liFree(cls->members);
  }
  if (status != QTZ_OK) {
    dropClass(tok, cls);
    return status;
  }
  *out = cls;
  return QTZ_OK;
}

int32_t addToken(QtzLlTokenizer *tok, QtzLlToken *token, int32_t newNumber, int32_t *number) {
  if (cacheHolds(tok->cache, token)) {
    token->width = static_cast<int16_t>(tok->cache->width);  // the same runs, the same size
    token->height = static_cast<int16_t>(tok->cache->height);
    int32_t status = join(tok, tok->cache, token, number);
    if (status == QTZ_OK) dropTokenRuns(tok, token);
    return status;
  }
  if (token->runs == nullptr || token->runCount < 0) return QTZ_ERR_ASSERT;
  if (token->width == -1 || token->height == -1) {
    if (!measureRuns(token->runs, token->runCount, &token->width, &token->height))
      return QTZ_ERR_ASSERT;
  }
  if (token->width < 0 || token->height < 0) return QTZ_ERR_ASSERT;
  LlSizeCell *cell = nullptr;
  int32_t status = sizeCell(tok, token->width, token->height, &cell);
  if (status != QTZ_OK) return status;
  const uint32_t hash = hashRuns(token->runs, token->runCount);
  if (QtzLlClass *existing = findClass(cell, token->runs, token->runCount, hash)) {
    status = join(tok, existing, token, number);
    if (status == QTZ_OK) dropTokenRuns(tok, token);
    return status;
  }
  QtzLlClass *cls = nullptr;
  status = makeClass(tok, token, newNumber, hash, &cls);
  if (status != QTZ_OK) return status;
  status = addClass(tok->state, cell, cls);
  if (status != QTZ_OK) {
    QtzAdt_liFree(cls->members);
    dropClass(tok, cls);
    return status;
  }
  if ((tok->flags & QTZ_LLTOK_COPY_RUNS) == 0) token->runs = nullptr;
  tok->memoryWord = 28 + 2 * token->runCount;
  if (token->runCount < kSmallRuns) tok->cache = cls;
  ++tok->classCount;
  *number = newNumber;
  return QTZ_OK;
}

}  // namespace
}  // namespace lltok

extern "C" {

QtzLlTokParams *QtzLlTokSetDefaults(QtzLlTokParams *params) {
  if (params != nullptr) *params = QtzLlTokParams{0, nullptr};
  return params;
}

int32_t QtzLlTokInit(QtzLlTokenizer **tok, const QtzLlTokParams *params) {
  if (params == nullptr) return QTZ_ERR_NULL;
  QtzState *state = params->state;
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (tok == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  qtz::OwnedBlock<QtzLlTokenizer> made(
      state, static_cast<QtzLlTokenizer *>(qtz::allocateZeroed(state, 1, sizeof(QtzLlTokenizer))));
  if (!made) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t status = QtzAdt_smNew(&made->cells, 1, 0, state);
  if (status != QTZ_OK) return status;
  made->flags = params->flags;
  made->cache = &made->placeholder;
  made->state = state;
  *tok = made.release();
  return QTZ_OK;
}

int32_t QtzLlAddToken(QtzLlTokenizer *tok, QtzLlToken *token, int32_t newNumber, int32_t *number) {
  if (tok == nullptr) return QTZ_ERR_NULL;
  if (token == nullptr || number == nullptr) return qtz::report(tok->state, QTZ_ERR_NULL);
  return lltok::addToken(tok, token, newNumber, number);
}

int32_t QtzLlTokMemUsage(const QtzLlTokenizer *tok) {
  return tok != nullptr ? tok->memoryWord : 0;
}

}  // extern "C"
