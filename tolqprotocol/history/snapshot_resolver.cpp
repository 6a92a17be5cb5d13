#include "tolqprotocol/history/snapshot_resolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/bounded_snapshot.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/history/manifest_memo.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/object_write.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

bool isSnapshotDeltaRecordName(std::string_view name) { return isDigestFileName(name, ".json"); }

namespace {

// Entries of a record directory read per batch.
constexpr size_t kDirectoryBatch = 2;

// The full path of the target's record directory, or "" when a component
// is missing. Each component is queried without following links.
base::Result<std::string> snapshotDeltaParent(const std::string& root, std::string_view rel_dir) {
  std::string path = root;
  size_t start = 0;
  while (start <= rel_dir.size()) {
    size_t slash = rel_dir.find('/', start);
    if (slash == std::string_view::npos) slash = rel_dir.size();
    path += '/';
    path += rel_dir.substr(start, slash - start);
    base::Result<FileInfo> info = statNoFollow(path);
    if (!info.ok()) {
      if (base::Is(info.error(), base::ErrNotExist())) return std::string();
      return info.error();
    }
    if (!S_ISDIR(info->mode)) return Nonconform("invalid delta directory");
    start = slash + 1;
  }
  return path;
}

// Folds one batch of directory entries into the record name found so far:
// names beginning with "." are ignored; the first other name must be a
// record name, and a second one is refused.
base::Result<std::string> snapshotDeltaName(const std::vector<std::string>& batch, std::string found) {
  for (const std::string& name : batch) {
    if (name.starts_with('.')) continue;
    if (!found.empty() || !isSnapshotDeltaRecordName(name)) return Nonconform("ambiguous or invalid delta record");
    found = name;
  }
  return found;
}

// A manifest rebuilt along a chain: its stored bytes and, when known
// without decoding them, the manifest they encode.
struct RebuiltSnapshot {
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const StorySnapshotManifest> decoded;
};

// The key of the chain that ends in a record: the SHA-256 of the key of its
// base's chain and the record's own digest (hex). The chain of a full copy
// is keyed by the copy's digest. A key thus names the anchor and every
// record of its chain, each fixed by its digest, and with them the bytes
// the chain rebuilds.
std::string snapshotChainKey(std::string_view base_chain, std::string_view record_digest) {
  std::string joined;
  joined.reserve(base_chain.size() + 1 + record_digest.size());
  joined += base_chain;
  joined += '/';
  joined += record_digest;
  return base::Sha256Hex(joined);
}

// The manifest the bytes of base_digest encode: decoded_base when set, else
// the process's kept decoding, else the bytes decoded here.
base::Result<std::shared_ptr<const StorySnapshotManifest>> deltaBaseManifest(
    std::string_view base_digest, const std::string& base_bytes,
    const std::shared_ptr<const StorySnapshotManifest>& decoded_base) {
  if (decoded_base != nullptr) return decoded_base;
  if (DecodedManifestMemo kept = decodedManifestMemo(base_digest); kept.manifest != nullptr) return kept.manifest;
  countStoryCost(StoryCost::kManifestDecode, base_digest);
  auto decoded = std::make_shared<StorySnapshotManifest>();
  if (jsonx::Unmarshal(base_bytes, decoded.get())) return Nonconform("decode delta base");
  return std::shared_ptr<const StorySnapshotManifest>(std::move(decoded));
}

// Rebuilds the target's manifest from its base's bytes (decoded already
// when decoded_base is set) and its record. The base bytes have passed the
// manifest preflight already: a base is always resolved below depth 0,
// where a full copy and a cached manifest are preflighted as they are
// taken, and a base rebuilt along the chain is the encoding of an eligible
// manifest, which the preflight admits by construction. Checking them again
// here would scan every manifest of a long chain twice.
base::Result<RebuiltSnapshot> rebuildSnapshotDelta(const base::Context& ctx, std::string_view target,
                                                   const std::string& base_bytes,
                                                   const std::shared_ptr<const StorySnapshotManifest>& decoded_base,
                                                   const SnapshotDeltaRecord& record) {
  const StorySnapshotDelta& delta = record.delta;
  countStoryCost(StoryCost::kSnapshotRebuild, target);
  base::Result<std::shared_ptr<const StorySnapshotManifest>> base =
      deltaBaseManifest(delta.base, base_bytes, decoded_base);
  if (!base.ok()) return base.error();
  // The base's eligibility depends only on its bytes: one base that passed
  // it here before is not checked again.
  const bool eligible = manifestCheckMemo(ManifestCheck::kDeltaEligible, delta.base);
  base::Result<StorySnapshotManifest> rebuilt =
      eligible ? applySnapshotDeltaToEligible(**base, delta) : applySnapshotDelta(**base, delta);
  if (!rebuilt.ok()) return rebuilt.error();
  if (!eligible) rememberManifestCheck(ManifestCheck::kDeltaEligible, delta.base);
  if (base::Error err = ctx.Err()) return err;
  // applySnapshotDelta's result is eligible: a valid manifest of at most
  // 65,536 files, each path a delta path of the base or of the record.
  base::Result<std::string> bytes = boundedEligibleManifestBytes(*rebuilt);
  if (!bytes.ok()) return bytes.error();
  if (base::DigestText(*bytes) != target) return Nonconform("delta logical digest mismatch");
  // Built entry by entry, the encoding may hold up to twice its length;
  // what is kept of it (the memo, a session's cache) holds its length.
  bytes->shrink_to_fit();
  RebuiltSnapshot out;
  out.bytes = std::make_shared<const std::string>(std::move(*bytes));
  if (rebuilt->files.has_value()) out.decoded = std::make_shared<const StorySnapshotManifest>(std::move(*rebuilt));
  if (base::Error err = ctx.Err()) return err;
  return out;
}

// Reads the full copies of a target that has a record; where its rebuilt
// bytes are given, a copy must hold them. A level below one found in the
// memo has no rebuilt bytes at hand: there the copy's own digest check,
// which fixes the same bytes, stands for the comparison.
base::Error checkRebuiltFullCopies(const base::Context& ctx, const std::string& root, std::string_view target,
                                   const std::string* rebuilt) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::optional<std::string>> copy = readSnapshotFullCopies(root, target, /*bounded=*/true);
  if (!copy.ok()) return copy.error();
  if (rebuilt != nullptr && copy->has_value() && **copy != *rebuilt) return Nonconform("delta logical digest mismatch");
  return ctx.Err();
}

// The manifest-mode preflight of manifest bytes verified against digest;
// a pass is remembered by the digest, which fixes the bytes.
base::Error preflightVerifiedManifest(std::string_view digest, const std::string& bytes) {
  if (manifestCheckMemo(ManifestCheck::kPreflight, digest)) return base::Error();
  if (base::Error err = preflightSnapshotJSON(bytes, /*delta=*/false)) return err;
  rememberManifestCheck(ManifestCheck::kPreflight, digest);
  return base::Error();
}

// The full copy that ends a chain at depth; one that serves as a base
// (depth above 0) is read bounded and must pass the manifest preflight.
base::Result<std::string> resolveSnapshotAnchor(const base::Context& ctx, const std::string& root,
                                                std::string_view digest, int64_t depth) {
  base::Result<std::optional<std::string>> copy = readSnapshotFullCopies(root, digest, /*bounded=*/depth > 0);
  if (!copy.ok()) return copy.error();
  if (copy->has_value() && depth > 0) {
    if (base::Error err = preflightVerifiedManifest(digest, **copy)) return err;
  }
  if (base::Error err = ctx.Err()) return err;
  if (!copy->has_value()) return Nonconform("missing snapshot %s", digest);
  return std::move(**copy);
}

// The packed copies of a manifest from one listing of the packs: every pack
// holding the digest must give the same, correct bytes. On the first
// attempt a holding pack whose data file is missing drops the kept list and
// asks for a retry (retry set, no copy).
base::Result<std::optional<std::string>> readSnapshotPackSet(const std::string& root, std::string_view digest,
                                                             const HistoryPackList& packs, int attempt, bool* retry) {
  *retry = false;
  std::optional<std::string> copy;
  for (const std::shared_ptr<const HistoryPack>& pack : packs) {
    std::optional<HistoryPackObject> entry = pack->find(digest);
    if (!entry.has_value()) continue;
    if (attempt == 0 && packageFileMissing(root, pack->dataPath())) {
      forgetHistoryPacks(root);
      *retry = true;
      return std::optional<std::string>();
    }
    base::Result<std::string> bytes = readPackRange(root, *pack, digest, entry->offset, entry->size);
    if (!bytes.ok()) return bytes.error();
    if (base::DigestText(*bytes) != digest || (copy.has_value() && *copy != *bytes)) {
      return Nonconform("packed snapshot copy is corrupt");
    }
    copy = std::move(*bytes);
  }
  return copy;
}

// The packed copy of a manifest, or none; at most two listings of the packs.
base::Result<std::optional<std::string>> readPackedSnapshotCopies(const std::string& root, std::string_view digest) {
  for (int attempt = 0;; ++attempt) {
    base::Result<std::shared_ptr<const HistoryPackList>> packs = loadHistoryPacks(root);
    if (!packs.ok()) return packs.error();
    bool retry = false;
    base::Result<std::optional<std::string>> copy = readSnapshotPackSet(root, digest, **packs, attempt, &retry);
    if (!copy.ok() || !retry || attempt > 0) return copy;
  }
}

}  // namespace

// One resolution: the context, the root, the resolver (or none) and the
// digests of the chain being followed. The chain is read down to its
// anchor first (every record read and checked, the full copy read and
// compared with its digest), then rebuilt upwards from the highest level
// whose bytes the process kept for that very chain (manifest_memo.h): the
// levels below it need no rebuilding, as their records and anchor are the
// ones those bytes were rebuilt from.
class SnapshotChain {
 public:
  // A manifest of the chain: its bytes, how it was rebuilt, the key of its
  // chain (snapshotChainKey) and, when known without decoding, its decoded
  // form.
  struct Link {
    std::shared_ptr<const std::string> bytes;
    SnapshotResolution meta;
    std::string chain;
    std::shared_ptr<const StorySnapshotManifest> decoded;
  };

  SnapshotChain(const base::Context& ctx, const std::string& root, SnapshotResolver* resolver)
      : ctx_(ctx), root_(root), resolver_(resolver) {}

  // The manifest with digest, rebuilt and verified.
  base::Result<Link> resolve(std::string_view digest) {
    std::vector<Level> levels;
    base::Result<Link> bottom = descend(digest, &levels);
    if (!bottom.ok()) return bottom.error();
    std::string chain = bottom->chain;
    SnapshotResolution meta = bottom->meta;
    for (size_t i = levels.size(); i-- > 0;) {
      meta = {.depth = meta.depth + 1, .encoded = levels[i].record.length + meta.encoded};
      chain = snapshotChainKey(chain, levels[i].record.digest);
      levels[i].meta = meta;
      levels[i].chain = chain;
    }
    Link have = std::move(*bottom);
    size_t start = levels.size();
    for (size_t i = 0; i < levels.size(); ++i) {
      if (std::shared_ptr<const std::string> kept = rebuiltSnapshotMemo(levels[i].target, levels[i].chain)) {
        start = i;
        have = Link{std::move(kept), levels[i].meta, levels[i].chain,
                    i > 0 ? decodedManifestMemo(levels[i].target).manifest : nullptr};
        break;
      }
    }
    for (size_t i = levels.size(); i-- > 0;) {
      const Level& level = levels[i];
      if (i > start) {
        if (base::Error err = checkRebuiltFullCopies(ctx_, root_, level.target, nullptr)) return err;
        continue;
      }
      if (i < start) {
        base::Result<RebuiltSnapshot> data =
            rebuildSnapshotDelta(ctx_, level.target, *have.bytes, have.decoded, level.record);
        if (!data.ok()) return data.error();
        have = Link{std::move(data->bytes), level.meta, level.chain, std::move(data->decoded)};
        // The manifest asked for is kept as any other; the levels below it
        // only in room nothing else needs, for a later read further down
        // the same history.
        if (i == 0) {
          rememberRebuiltSnapshot(level.target, level.chain, have.bytes);
          if (have.decoded != nullptr) rememberDecodedManifest(level.target, have.decoded, /*validated=*/false);
        } else {
          rememberRebuiltBelowSnapshot(level.target, level.chain, have.bytes);
        }
      }
      if (base::Error err = checkRebuiltFullCopies(ctx_, root_, level.target, have.bytes.get())) return err;
      if (resolver_ != nullptr) resolver_->remember(level.target, have.bytes, level.meta, level.chain);
    }
    return have;
  }

 private:
  // A record on the chain, read on the way down: its target, the record,
  // and, once the chain below is known, the target's resolution and key.
  struct Level {
    std::string target;
    SnapshotDeltaRecord record;
    SnapshotResolution meta;
    std::string chain;
  };

  // Follows the chain down from digest, adding each record to levels (top
  // first), and gives what ends it: a cached manifest or a full copy.
  base::Result<Link> descend(std::string_view digest, std::vector<Level>* levels) {
    std::string at(digest);
    int64_t used = 0;
    for (int64_t depth = 0;; ++depth) {
      if (base::Error err = ctx_.Err()) return err;
      if (visited_.contains(at) || depth > kMaxDeltaDepth) {
        return Nonconform("snapshot delta cycle or depth limit");
      }
      base::Result<std::optional<Link>> hit = cachedChain(at, depth, used);
      if (!hit.ok()) return hit.error();
      if (hit->has_value()) return std::move(**hit);
      visited_.insert(at);
      base::Result<std::optional<SnapshotDeltaRecord>> record =
          snapshotDeltaRecordContext(ctx_, root_, at, kMaxDeltaChainBytes - used);
      if (!record.ok()) return record.error();
      if (!record->has_value()) {
        base::Result<std::string> data = resolveSnapshotAnchor(ctx_, root_, at, depth);
        if (!data.ok()) return data.error();
        Link anchor{std::make_shared<const std::string>(std::move(*data)), SnapshotResolution{}, at, nullptr};
        if (resolver_ != nullptr) resolver_->remember(at, anchor.bytes, anchor.meta, anchor.chain);
        return anchor;
      }
      if (depth >= kMaxDeltaDepth) return Nonconform("snapshot delta depth limit");
      used += (*record)->length;
      std::string base = (*record)->delta.base;
      levels->push_back(Level{std::move(at), std::move(**record), {}, {}});
      at = std::move(base);
    }
  }

  // A cached manifest usable at depth with used bytes: a miss without a
  // resolver or an entry; a budget error when the entry would carry the
  // chain past its limits; the entry, shared, otherwise.
  base::Result<std::optional<Link>> cachedChain(std::string_view digest, int64_t depth, int64_t used) {
    const SnapshotResolver::Cached* entry = resolver_ == nullptr ? nullptr : resolver_->cached(digest);
    if (entry == nullptr) return std::optional<Link>();
    if (depth + entry->meta.depth > kMaxDeltaDepth || used + entry->meta.encoded > kMaxDeltaChainBytes) {
      return Nonconform("cached delta chain budget");
    }
    if (depth > 0) {
      if (static_cast<int64_t>(entry->data->size()) > kMaxDeltaManifestBytes) {
        return Nonconform("cached delta chain budget");
      }
      if (base::Error err = preflightVerifiedManifest(digest, *entry->data)) return err;
    }
    return std::optional<Link>(Link{entry->data, entry->meta, entry->chain, nullptr});
  }

  const base::Context& ctx_;
  const std::string& root_;
  SnapshotResolver* resolver_;
  std::set<std::string, std::less<>> visited_;
};

namespace {

// resolveSharedSnapshot, giving the chain's key as well.
base::Result<SnapshotChain::Link> resolveChained(const base::Context& ctx, const std::string& root,
                                                 std::string_view digest, SnapshotResolver* resolver) {
  if (!WellFormedDigest(digest)) return Nonconform("invalid snapshot digest");
  countSnapshotResolution(digest);
  SnapshotChain chain(ctx, root, resolver);
  return chain.resolve(digest);
}

}  // namespace

SnapshotResolver::SnapshotResolver() = default;
SnapshotResolver::~SnapshotResolver() = default;

base::Result<ResolvedSnapshot> SnapshotResolver::resolve(const base::Context& ctx, const std::string& root,
                                                         std::string_view digest) {
  return resolveSnapshot(ctx, root, digest, this);
}

const SnapshotResolver::Cached* SnapshotResolver::cached(std::string_view digest) const {
  auto it = cache_.find(digest);
  return it == cache_.end() ? nullptr : &it->second;
}

void SnapshotResolver::remember(std::string_view digest, std::shared_ptr<const std::string> data,
                                SnapshotResolution meta, std::string_view chain) {
  const int64_t size = static_cast<int64_t>(data->size());
  if (size > kMaxResolverCacheBytes || cache_.find(digest) != cache_.end()) return;
  while (!order_.empty() && bytes_ + size > kMaxResolverCacheBytes) {
    auto oldest = cache_.find(order_.front());
    bytes_ -= static_cast<int64_t>(oldest->second.data->size());
    cache_.erase(oldest);
    order_.pop_front();
  }
  cache_.emplace(std::string(digest), Cached{std::move(data), meta, std::string(chain)});
  order_.emplace_back(digest);
  bytes_ += size;
}

base::Result<SharedResolvedSnapshot> resolveSharedSnapshot(const base::Context& ctx, const std::string& root,
                                                           std::string_view digest, SnapshotResolver* resolver) {
  base::Result<SnapshotChain::Link> link = resolveChained(ctx, root, digest, resolver);
  if (!link.ok()) return link.error();
  return SharedResolvedSnapshot{std::move(link->bytes), link->meta};
}

base::Result<ResolvedSnapshot> resolveSnapshot(const base::Context& ctx, const std::string& root,
                                               std::string_view digest, SnapshotResolver* resolver) {
  base::Result<SharedResolvedSnapshot> shared = resolveSharedSnapshot(ctx, root, digest, resolver);
  if (!shared.ok()) return shared.error();
  return ResolvedSnapshot{*shared->data, shared->meta};
}

std::string snapshotDeltaDir(std::string_view target_digest) {
  return base::Sprintf("%s/%s", kSnapshotDeltasDir, digestHex(target_digest));
}

bool isSnapshotDeltaDirName(std::string_view name) {
  const std::string digest = std::string(kDigestPrefix) + std::string(name);
  return WellFormedDigest(digest) && base::filepath::Base(snapshotDeltaDir(digest)) == name;
}

std::string snapshotDeltaRecordPath(std::string_view target_digest, std::string_view bytes) {
  return base::Sprintf("%s/%s.json", snapshotDeltaDir(target_digest), base::Sha256Hex(bytes));
}

base::Result<std::string> locateSnapshotDelta(const base::Context& ctx, const std::string& root,
                                              std::string_view target_digest) {
  if (base::Error err = ctx.Err()) return err;
  const std::string rel_dir = snapshotDeltaDir(target_digest);
  base::Result<std::string> dir = snapshotDeltaParent(root, rel_dir);
  if (!dir.ok() || dir->empty()) return dir;

  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(*dir);
  if (!entries.ok()) return entries.error();
  std::string found;
  for (size_t at = 0; at < entries->size(); at += kDirectoryBatch) {
    if (base::Error err = ctx.Err()) return err;
    std::vector<std::string> batch;
    for (size_t i = at; i < entries->size() && batch.size() < kDirectoryBatch; ++i) {
      batch.push_back((*entries)[i].name);
    }
    base::Result<std::string> name = snapshotDeltaName(batch, std::move(found));
    if (!name.ok()) return name.error();
    found = std::move(*name);
  }
  if (found.empty()) return std::string();
  return rel_dir + "/" + found;
}

base::Result<std::optional<SnapshotDeltaRecord>> snapshotDeltaRecordContext(const base::Context& ctx,
                                                                            const std::string& root,
                                                                            std::string_view target_digest,
                                                                            int64_t budget) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> rel = locateSnapshotDelta(ctx, root, target_digest);
  if (!rel.ok()) return rel.error();
  if (rel->empty()) return std::optional<SnapshotDeltaRecord>();

  base::Result<std::string> bytes =
      boundedSnapshotRead(root, *rel, std::max<int64_t>(0, std::min(budget, kMaxDeltaRecordBytes)));
  if (!bytes.ok()) return bytes.error();
  const std::string name = base::filepath::Base(*rel);
  if (base::Sha256Hex(*bytes) != name.substr(0, 64)) return Nonconform("delta physical digest mismatch");
  if (base::Error err = preflightSnapshotJSON(*bytes, /*delta=*/true)) return err;
  SnapshotDeltaRecord record;
  if (base::Error err = jsonx::Unmarshal(*bytes, &record.delta)) {
    return Nonconform("decode snapshot delta: %v", err);
  }
  if (base::Error err = record.delta.Validate()) return err;
  if (record.delta.target != target_digest) return Nonconform("delta target directory mismatch");
  record.length = static_cast<int64_t>(bytes->size());
  record.digest = name.substr(0, 64);
  return std::optional<SnapshotDeltaRecord>(std::move(record));
}

base::Result<std::optional<std::string>> readSnapshotFullCopies(const std::string& root, std::string_view digest,
                                                                bool bounded) {
  const std::string rel = historyObjectPath(HistoryObjectKind::kSnapshot, digest);
  std::optional<std::string> loose;
  if (!packageFileMissing(root, rel)) {
    base::Result<std::string> bytes =
        bounded ? boundedSnapshotRead(root, rel, kMaxDeltaManifestBytes) : readSnapshotRegularFile(root, rel);
    if (!bytes.ok()) return bytes.error();
    if (base::DigestText(*bytes) != digest) return Nonconform("story snapshot manifest digest mismatch");
    loose = std::move(*bytes);
  }
  base::Result<std::optional<std::string>> packed = readPackedSnapshotCopies(root, digest);
  if (!packed.ok()) return packed.error();
  if (packed->has_value()) {
    if (loose.has_value() && *loose != **packed) return Nonconform("full snapshot copies disagree");
    return packed;
  }
  return loose;
}

namespace {

// The target of encodeSnapshotDeltaOf: the manifest, whether it has passed
// Validate already, its stored bytes and, when those bytes are known to be
// the manifest's own encoding (jsonx::Marshal of it), their digest.
struct DeltaTarget {
  const StorySnapshotManifest& manifest;
  bool valid = false;
  std::shared_ptr<const std::string> bytes;
  std::string own_digest;                           // empty when the bytes were handed in from outside
  const PreparedSnapshotDelta* prepared = nullptr;  // with own_digest only
};

// encodeSnapshotDelta for a described target.
base::Result<std::optional<EncodedSnapshotDelta>> encodeSnapshotDeltaOf(const base::Context& ctx,
                                                                        const std::string& root,
                                                                        const LedgerSnapshotReference& base_ref,
                                                                        const DeltaTarget& to,
                                                                        SnapshotResolver* resolver) {
  const std::optional<EncodedSnapshotDelta> none;
  const StorySnapshotManifest& target = to.manifest;
  const std::string& target_bytes = *to.bytes;
  if (base_ref.path.empty() && base_ref.digest.empty()) return none;
  if (static_cast<int64_t>(target_bytes.size()) > kMaxDeltaManifestBytes) return none;
  const bool eligible = to.prepared != nullptr
                            ? to.prepared->eligible
                            : !(to.valid ? eligibleValidDeltaManifest(target) : eligibleDeltaManifest(target));
  if (!eligible) return none;
  if (!validV3Snapshot(base_ref.path, base_ref.digest)) return Nonconform("unauthenticated delta base reference");
  const std::string target_digest = to.own_digest.empty() ? base::DigestText(target_bytes) : to.own_digest;
  rememberManifestCheck(ManifestCheck::kDeltaEligible, target_digest);
  if (target_digest == base_ref.digest) return none;

  base::Result<SnapshotChain::Link> base = resolveChained(ctx, root, base_ref.digest, resolver);
  if (!base.ok()) return base.error();
  if (base->meta.depth >= kMaxDeltaDepth || static_cast<int64_t>(base->bytes->size()) > kMaxDeltaManifestBytes ||
      preflightVerifiedManifest(base_ref.digest, *base->bytes)) {
    return none;
  }
  // The base's decoding: the process's kept one; else the manifest the
  // caller prepared its record against, which is the base's by the
  // preparation's contract (a commit whose head the memo could not hold has
  // it at hand); else the bytes decoded here.
  const PreparedSnapshotDelta* prepared = to.prepared;
  const bool prepared_on_base = prepared != nullptr && prepared->base != nullptr && prepared->delta.has_value() &&
                                prepared->delta->base == base_ref.digest;
  std::shared_ptr<const StorySnapshotManifest> kept = decodedManifestMemo(base_ref.digest).manifest;
  const StorySnapshotManifest* base_manifest = kept.get();
  if (base_manifest == nullptr && prepared_on_base) base_manifest = prepared->base;
  if (base_manifest == nullptr) {
    countStoryCost(StoryCost::kManifestDecode, base_ref.digest);
    auto decoded = std::make_shared<StorySnapshotManifest>();
    if (base::Error err = jsonx::Unmarshal(*base->bytes, decoded.get())) return err;
    kept = std::move(decoded);
    base_manifest = kept.get();
    rememberDecodedManifest(base_ref.digest, kept, /*validated=*/false);
  }
  if (!manifestCheckMemo(ManifestCheck::kDeltaEligible, base_ref.digest)) {
    if (eligibleDeltaManifest(*base_manifest)) return none;
    rememberManifestCheck(ManifestCheck::kDeltaEligible, base_ref.digest);
  }

  EncodedSnapshotDelta record;
  // A record prepared against this very base object is the one computed
  // here would be.
  if (prepared_on_base && prepared->base == base_manifest && prepared->delta->target == target_digest) {
    record.delta = *prepared->delta;
  } else {
    record.delta = computeSnapshotDelta(target_digest, base_ref.digest, *base_manifest, target);
  }
  if (record.delta.Validate()) return none;
  // Base and target have both passed Validate (through the eligibility
  // checks), so each is strictly ascending by path and the record is the
  // merge of the two: applying it to the base gives the target's files
  // exactly. Where the target bytes are the target's own encoding, they are
  // what the rebuild gives, and applying and encoding again would only
  // repeat the merge. Bytes handed in from outside are still compared.
  std::shared_ptr<const std::string> rebuilt = to.bytes;
  if (to.own_digest.empty()) {
    base::Result<StorySnapshotManifest> applied = applySnapshotDeltaToEligible(*base_manifest, record.delta);
    if (!applied.ok()) return applied.error();
    base::Result<std::string> again = boundedEligibleManifestBytes(*applied);
    if (!again.ok() || *again != target_bytes) return none;
  }

  base::Result<std::string> bytes = boundedDeltaBytes(record.delta);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), ErrNotConform())) return none;
    return bytes.error();
  }
  const int64_t length = static_cast<int64_t>(bytes->size());
  if (length >= static_cast<int64_t>(target_bytes.size()) || length > kMaxDeltaRecordBytes ||
      base->meta.encoded + length > kMaxDeltaChainBytes) {
    return none;
  }
  record.bytes = std::move(*bytes);
  // A reader rebuilds the target from the base and the record decoded from
  // these bytes; where that record is the one just applied, the rebuild it
  // will do is the one just done.
  StorySnapshotDelta reread;
  if (!jsonx::Unmarshal(record.bytes, &reread) && reread == record.delta) {
    // The target replaces its base: what the memo keeps of the base makes
    // way first for the target's bytes.
    supersedeManifestMemo(base_ref.digest);
    rememberRebuiltSnapshot(target_digest, snapshotChainKey(base->chain, base::Sha256Hex(record.bytes)),
                            std::move(rebuilt));
    // The target's bytes are the encoding of a manifest that passed the
    // delta eligibility check, which tests what the manifest preflight
    // tests: the preflight admits them by construction, as it admits every
    // base rebuilt along a chain (rebuildSnapshotDelta).
    rememberManifestCheck(ManifestCheck::kPreflight, target_digest);
  }
  return std::optional<EncodedSnapshotDelta>(std::move(record));
}

}  // namespace

base::Result<std::optional<EncodedSnapshotDelta>> encodeSnapshotDelta(const base::Context& ctx, const std::string& root,
                                                                      const LedgerSnapshotReference& base_ref,
                                                                      const StorySnapshotManifest& target,
                                                                      std::string_view target_bytes,
                                                                      SnapshotResolver* resolver) {
  const DeltaTarget to{
      .manifest = target, .valid = false, .bytes = std::make_shared<const std::string>(target_bytes), .own_digest = {}};
  return encodeSnapshotDeltaOf(ctx, root, base_ref, to, resolver);
}

base::Error publishSnapshotDelta(const base::Context& ctx, const std::string& root, const EncodedSnapshotDelta& record,
                                 StagedDirs* staged) {
  const std::string clean = base::filepath::Clean(root);
  if (base::Error err = raisePackageFormat(clean)) return err;

  base::Result<std::optional<SnapshotDeltaRecord>> existing =
      snapshotDeltaRecordContext(ctx, clean, record.delta.target, kMaxDeltaChainBytes);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) {
    base::Result<std::string> again = jsonx::Marshal((*existing)->delta);
    if (!again.ok() || *again != record.bytes) return Nonconform("ambiguous delta publication");
  }

  const std::string rel = snapshotDeltaRecordPath(record.delta.target, record.bytes);
  if (base::Error err = writeImmutableSnapshotFile(clean, base::filepath::Join({clean, rel}), record.bytes, staged)) {
    return err;
  }
  // Every directory from the record's up to the root, so that each new
  // directory entry on the way is durable.
  for (std::string dir = base::filepath::Dir(rel);; dir = base::filepath::Dir(dir)) {
    const std::string full = dir == "." ? clean : base::filepath::Join({clean, dir});
    if (base::Error err = stage(staged, full)) return err;
    if (dir == ".") break;
  }
  return base::Error();
}

base::Result<LedgerSnapshotReference> writeBasedSnapshotManifest(const base::Context& ctx, const std::string& root,
                                                                 std::string_view schema_version,
                                                                 const std::vector<StorySnapshotFile>& files,
                                                                 const LedgerSnapshotReference& base_ref,
                                                                 StagedDirs* staged, SnapshotResolver* resolver) {
  StorySnapshotManifest manifest;
  manifest.schema_version = std::string(schema_version);
  manifest.files = files;
  return writeBasedSnapshotManifestOf(ctx, root, manifest, /*validated=*/false, base_ref, staged, resolver, nullptr);
}

base::Result<LedgerSnapshotReference> writeBasedSnapshotManifestOf(
    const base::Context& ctx, const std::string& root, const StorySnapshotManifest& manifest, bool validated,
    const LedgerSnapshotReference& base_ref, StagedDirs* staged, SnapshotResolver* resolver, int64_t* encoded) {
  base::Result<std::string> encoding = encodeStorySnapshotManifest(manifest);
  if (!encoding.ok()) return encoding.error();
  auto bytes = std::make_shared<const std::string>(std::move(*encoding));
  if (encoded != nullptr) *encoded = static_cast<int64_t>(bytes->size());
  const std::string digest = base::DigestText(*bytes);
  return writeEncodedSnapshotManifest(ctx, root, manifest, validated, bytes, digest, nullptr, base_ref, staged,
                                      resolver);
}

PreparedSnapshotDelta prepareSnapshotDelta(const StorySnapshotManifest& manifest, bool validated,
                                           std::string_view digest, const StorySnapshotManifest* base,
                                           std::string_view base_digest) {
  PreparedSnapshotDelta out;
  out.eligible = !(validated ? eligibleValidDeltaManifest(manifest) : eligibleDeltaManifest(manifest));
  if (out.eligible && base != nullptr && (digest.empty() || digest != base_digest)) {
    out.base = base;
    out.delta = computeSnapshotDelta(digest, base_digest, *base, manifest);
  }
  return out;
}

base::Result<LedgerSnapshotReference> writeEncodedSnapshotManifest(
    const base::Context& ctx, const std::string& root, const StorySnapshotManifest& manifest, bool validated,
    const std::shared_ptr<const std::string>& shared, std::string_view digest, const PreparedSnapshotDelta* prepared,
    const LedgerSnapshotReference& base_ref, StagedDirs* staged, SnapshotResolver* resolver) {
  const std::string& bytes = *shared;
  LedgerSnapshotReference ref{.path = historyObjectPath(HistoryObjectKind::kSnapshot, digest),
                              .digest = std::string(digest)};

  base::Result<std::optional<SnapshotDeltaRecord>> existing =
      snapshotDeltaRecordContext(ctx, root, digest, kMaxDeltaChainBytes);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) {
    base::Result<ResolvedSnapshot> resolved = resolveSnapshot(ctx, root, digest, resolver);
    if (!resolved.ok()) return resolved.error();
    if (resolved->data != bytes) return Nonconform("existing delta differs");
    return ref;
  }

  if (packageFileMissing(root, ref.path)) {
    base::Result<std::optional<PackedHistoryObject>> packed = findPackedHistoryObject(root, digest);
    if (!packed.ok()) return packed.error();
    if (packed->has_value()) return ref;
    const DeltaTarget to{.manifest = manifest,
                         .valid = validated,
                         .bytes = shared,
                         .own_digest = std::string(digest),
                         .prepared = prepared};
    base::Result<std::optional<EncodedSnapshotDelta>> record = encodeSnapshotDeltaOf(ctx, root, base_ref, to, resolver);
    if (!record.ok()) return record.error();
    if (record->has_value()) {
      if (base::Error err = publishSnapshotDelta(ctx, root, **record, staged)) return err;
      return ref;
    }
  }
  if (base::Error err = writeHistoryObject(root, HistoryObjectKind::kSnapshot, digest, bytes, staged)) return err;
  return ref;
}

}  // namespace tolq
