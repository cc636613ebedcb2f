-- A database as the first schema left it: application id and user version
-- 65793 (1.1.1), and the sets table without its owner_id column.
CREATE TABLE hosts(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  name BLOB NOT NULL,
  user_name BLOB NOT NULL,
  location BLOB NOT NULL,
  user_id BLOB NOT NULL,
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS hosts_idx ON hosts (uuid, timestamp);
CREATE TABLE sets(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  external_id TEXT NOT NULL,
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  name BLOB NOT NULL,
  rule_type TEXT NOT NULL,
  purpose TEXT NOT NULL,
  common_prefix TEXT NOT NULL,
  common_suffix TEXT NOT NULL,
  feedback_sound TEXT NOT NULL,
  description BLOB NOT NULL,
  import_timestamp INT NOT NULL CHECK (import_timestamp >= 0),
  publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0),
  publication_recommended_interval_secs INTEGER NOT NULL CHECK(publication_recommended_interval_secs >= 0),
  keywords TEXT NOT NULL CHECK(json_valid(keywords)),
  applications TEXT NOT NULL CHECK(json_valid(applications)),
  macros TEXT NOT NULL CHECK(json_valid(macros)),
  publication_file_path TEXT NOT NULL,
  publication_script_path TEXT NOT NULL,
  publication_url TEXT NOT NULL,
  rank REAL NOT NULL CHECK(rank >= 0.0),
  options TEXT NOT NULL CHECK(json_valid(options)),
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS sets_idx ON sets (uuid, timestamp);
CREATE TABLE rules(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  external_id TEXT NOT NULL,
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16),
  abbreviation_type TEXT NOT NULL,
  expansion_type TEXT NOT NULL,
  description BLOB NOT NULL,
  abbreviation TEXT NOT NULL,
  expansion_sha BLOB NOT NULL CHECK(length(expansion_sha) >= 32),
  rank REAL NOT NULL CHECK(rank >= 0.0),
  options TEXT NOT NULL CHECK(json_valid(options)),
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS rules_idx ON rules (uuid, timestamp);
CREATE TABLE expansion_blobs(
  sha BLOB NOT NULL CHECK(length(sha) >= 32),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  size INT NOT NULL CHECK (size >= 0),
  data BLOB NOT NULL
) STRICT;
CREATE UNIQUE INDEX IF NOT EXISTS expansion_blobs_idx ON expansion_blobs (sha);
CREATE TABLE expansion_stats(
  rule_uuid BLOB NOT NULL CHECK(length(rule_uuid) IS 16),
  rule_timestamp INT NOT NULL CHECK (rule_timestamp >= 0),
  begin_timestamp INT NOT NULL CHECK (begin_timestamp >= 0),
  end_timestamp INT NOT NULL CHECK (end_timestamp >= 0),
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  expansion_count INTEGER NOT NULL CHECK(expansion_count >= 0)
) STRICT;
CREATE INDEX IF NOT EXISTS expansion_stats_idx ON expansion_stats (rule_uuid, rule_timestamp);
CREATE TABLE subscriptions(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  external_id TEXT NOT NULL,
  set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16),
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  name BLOB NOT NULL,
  subscription_url TEXT NOT NULL,
  redirection_url TEXT NOT NULL,
  publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0),
  latest_check_timestamp INT NOT NULL CHECK (latest_check_timestamp >= 0),
  recommended_check_interval_secs INTEGER NOT NULL CHECK(recommended_check_interval_secs >= 0),
  check_interval_secs INTEGER NOT NULL CHECK(check_interval_secs >= 0),
  latest_failed_checks_count INTEGER NOT NULL CHECK(latest_failed_checks_count >= 0),
  latest_failed_message TEXT NOT NULL,
  latest_failed_timestamp INT NOT NULL CHECK (latest_failed_timestamp >= 0),
  options TEXT NOT NULL CHECK(json_valid(options)),
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS subscriptions_idx ON subscriptions (uuid, timestamp);
CREATE TABLE settings(
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  key TEXT NOT NULL CHECK(length(key) > 0),
  value TEXT NOT NULL CHECK(json_valid(value))
) STRICT;
CREATE INDEX IF NOT EXISTS settings_idx ON settings (key, timestamp);
CREATE TABLE extensions(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  reference_uuid BLOB NOT NULL CHECK(length(reference_uuid) IS 16),
  reference_kind TEXT NOT NULL DEFAULT '',
  user_id BLOB NOT NULL,
  key BLOB NOT NULL CHECK(length(key) > 0),
  value BLOB NOT NULL,
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS extensions_idx ON extensions (key, timestamp);
CREATE TABLE variables(
  uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
  timestamp INT NOT NULL CHECK (timestamp >= 0),
  base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
  host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
  scope TEXT NOT NULL CHECK(length(scope) > 0),
  name BLOB NOT NULL CHECK(length(name) > 0),
  value BLOB NOT NULL,
  options TEXT NOT NULL CHECK(json_valid(options)),
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
CREATE INDEX IF NOT EXISTS variables_idx ON variables (uuid, timestamp);
INSERT INTO sets VALUES (X'00112233445566778899aabbccddeeff', 1000, 1000, '', X'00000000000000000000000000000001', X'', 'abbreviation_rules', 'shortcut_expansion', '', '', '', X'', 0, 0, 0, '[]', '{}', '{}', '', '', '', 1.0, '[]', 1, 0);
PRAGMA application_id = 1366649164;
PRAGMA user_version = 65793;
