#pragma once

#include "research/sample.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace lumo::research {

class Vault;

// Helpers shared by the store's reading and maintenance sources.
namespace files {

qint64 now(qint64 nowMs);
// "s-*.lmv" or "d-*.lmv", exact letter case.
bool isShardName(const QString& name);
// The samples of the shards in order, each key once, from since (epoch s; a
// negative since lets every sample through), results applied. Returns how many
// shards opened.
int forEachStoredSample(const Vault& vault, const QStringList& shards, const ResultMap& results, qint64 since,
                        const std::function<void(Sample&)>& callback, const std::function<bool()>& stop = {});

} // namespace files

} // namespace lumo::research
