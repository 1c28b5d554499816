--
-- Server functions that a central database of the access-control system provides and that no
-- script of the transport plug-in creates: the transport driver and the seed schema call them.
-- Run once on a central database after it has been set up (the "pgsql" driver's initDb and the
-- restore of the model's tables), and again after an upgrade; every statement can be re-run.
--

SET client_min_messages = warning;

-- The text itself, NULL for NULL or the empty text (tree triggers of the seed schema).
CREATE OR REPLACE FUNCTION public.conv_to_null(value text) RETURNS text
    LANGUAGE sql IMMUTABLE
    AS $$ SELECT NULLIF(value, '') $$;

-- The branches the connection's user may see: every branch when the user has no main branch,
-- else the main branches and the branches below them.
CREATE OR REPLACE FUNCTION access_permissions_system.user_visible_branches(user_id_in uuid) RETURNS uuid[]
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    main_branches uuid[];
BEGIN
    IF user_id_in IS NULL THEN
        RETURN '{}';
    END IF;
    SELECT u.branch_id INTO main_branches FROM access_permissions_system.users u
        WHERE u.id = user_id_in;
    RETURN ARRAY(
        SELECT b.id FROM config.branches b
            WHERE cardinality(COALESCE(main_branches, '{}')) = 0 OR b.ladder && main_branches
            ORDER BY b.level, b.ladder, b.name);
END
$$;

-- The branch the session chose, kept with the session it belongs to: another login on the same
-- connection does not inherit it.
CREATE OR REPLACE FUNCTION access_permissions_system.chosen_session_branch() RETURNS uuid
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    kept text := COALESCE(current_setting('kr.auth.branch_uuid', true), '');
    session_text text := COALESCE(current_setting('kr.auth.session_uuid', true), '');
BEGIN
    IF kept = '' OR session_text = '' OR split_part(kept, '|', 1) <> session_text THEN
        RETURN NULL;
    END IF;
    RETURN NULLIF(split_part(kept, '|', 2), '')::uuid;
END
$$;

CREATE OR REPLACE FUNCTION access_permissions_system.get_current_session_branch_uuid() RETURNS uuid
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    chosen uuid := access_permissions_system.chosen_session_branch();
    main_branches uuid[];
BEGIN
    IF chosen IS NOT NULL THEN
        RETURN chosen;
    END IF;
    SELECT u.branch_id INTO main_branches FROM access_permissions_system.users u
        WHERE u.id = access_permissions_system.get_current_user_id();
    RETURN main_branches[1];
END
$$;

CREATE OR REPLACE FUNCTION access_permissions_system.get_current_session_all_branches_arr() RETURNS uuid[]
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    chosen uuid := access_permissions_system.chosen_session_branch();
    visible uuid[] := access_permissions_system.user_visible_branches(
        access_permissions_system.get_current_user_id());
BEGIN
    IF chosen IS NULL THEN
        RETURN visible;
    END IF;
    RETURN ARRAY(
        SELECT b.id FROM config.branches b
            WHERE b.ladder && ARRAY[chosen] AND b.id = ANY(visible)
            ORDER BY b.level, b.ladder, b.name);
END
$$;

-- True when the branch is one the logged-in user may see; it then becomes the session's branch.
CREATE OR REPLACE FUNCTION access_permissions_system.set_current_user_branch(branch_id_in uuid) RETURNS boolean
    LANGUAGE plpgsql
    AS $$
DECLARE
    session_text text := COALESCE(current_setting('kr.auth.session_uuid', true), '');
BEGIN
    IF branch_id_in IS NULL OR session_text = ''
       OR NOT branch_id_in = ANY(access_permissions_system.user_visible_branches(
               access_permissions_system.get_current_user_id())) THEN
        RETURN false;
    END IF;
    PERFORM set_config('kr.auth.branch_uuid', session_text || '|' || branch_id_in::text, false);
    RETURN true;
END
$$;

-- Keys of the logged rows of an entity's table since a moment, for one kind of change
-- (1 insert, 2 update, 3 delete), oldest change first. The moment is on the server's clock on
-- UTC, as the rows' stamps: it is compared as such whatever the caller's session zone.
CREATE OR REPLACE FUNCTION logs.log_info(entity_name character varying, from_time timestamp without time zone, kind integer) RETURNS SETOF character varying
    LANGUAGE sql STABLE
    AS $$
    SELECT CASE WHEN kind = 3 THEN l.old_id ELSE l.new_id END
        FROM logs.base_logs l
        WHERE l.object_name = entity_name
          AND l.date_time_mod >= from_time AT TIME ZONE 'UTC'
          AND l.flag_mod = CASE kind WHEN 1 THEN 2 WHEN 2 THEN 0 WHEN 3 THEN 1 END
        GROUP BY 1
        ORDER BY max(l.date_time_mod)
$$;

-- The kinds of security events. The model's restore points access_permissions_system.access at
-- this list, so a login writes its event only when its kind is here. Skipped on a database whose
-- model tables are not restored yet; rows already there keep their names.
DO $$
BEGIN
    IF to_regclass('enum_codifiers.access_access_type_enum') IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO enum_codifiers.access_access_type_enum (id, code, name, sort, date_begin)
        SELECT k.n - 1, (k.n - 1)::text, k.name, k.n - 1, DATE '1900-01-01'
            FROM unnest(ARRAY['нет информации', 'Вход в систему', 'Проверка сессии',
                              'Неудачная проверка сессии', 'Смена пароля',
                              'Ошибка аутентификации', 'Блокировка пользователя',
                              'Попытка авторизации заблокированного пользователя',
                              'Выход из системы']) WITH ORDINALITY AS k(name, n)
        ON CONFLICT (id) DO NOTHING;
END
$$;

-- The start of the oldest transaction running now in this database, the caller's own left
-- out: a site's load goes back to it, so that what such a transaction commits after the load
-- is read by the next one. It reads every role's sessions, so its owner is a superuser or a
-- member of pg_read_all_stats; the sites' roles need no such right to call it. Every site
-- asks it at every load: it reads the one field of each session it needs (building a whole
-- pg_stat_get_activity row per session cost ten times more, and grew with the sessions of all
-- sites) and keeps its plan for the session. Sessions of a role count (client backends, and
-- the workers and replication senders that act for one); autovacuum and the server's own
-- processes have none.
CREATE OR REPLACE FUNCTION public.tarn_oldest_running_transaction() RETURNS timestamp with time zone
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    RETURN (SELECT min(pg_stat_get_backend_xact_start(s.id))
        FROM pg_stat_get_backend_idset() s(id)
        WHERE pg_stat_get_backend_dbid(s.id) =
              (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())
          AND pg_stat_get_backend_userid(s.id) <> 0
          AND pg_stat_get_backend_pid(s.id) <> pg_backend_pid());
END
$$;
GRANT EXECUTE ON FUNCTION public.tarn_oldest_running_transaction() TO PUBLIC;

-- Each transaction running now in this database (the same sessions as above): its session's
-- pid and its start. A site's pull reads again, once, what is stamped at the start of one of
-- them after it commits, instead of all that is stamped since the oldest.
CREATE OR REPLACE FUNCTION public.tarn_running_transactions()
    RETURNS TABLE(pid integer, xact_start timestamp with time zone)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
    SELECT pg_stat_get_backend_pid(s.id), pg_stat_get_backend_xact_start(s.id)
        FROM pg_stat_get_backend_idset() s(id)
        WHERE pg_stat_get_backend_dbid(s.id) =
              (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())
          AND pg_stat_get_backend_userid(s.id) <> 0
          AND pg_stat_get_backend_pid(s.id) <> pg_backend_pid()
          AND pg_stat_get_backend_xact_start(s.id) IS NOT NULL
$$;
GRANT EXECUTE ON FUNCTION public.tarn_running_transactions() TO PUBLIC;

-- The two functions above see other roles' sessions only when their owner, the role running
-- this script, may read all statistics: without it the sites' pulls miss a change that another
-- role commits while they run. Said here, where it is mended.
DO $$
DECLARE
    owner oid := (SELECT p.proowner FROM pg_proc p
                      WHERE p.oid = 'public.tarn_running_transactions()'::regprocedure);
BEGIN
    IF NOT (SELECT r.rolsuper OR pg_has_role(r.oid, 'pg_read_all_stats', 'USAGE')
                FROM pg_roles r WHERE r.oid = owner) THEN
        RAISE WARNING 'tarn_running_transactions() and tarn_oldest_running_transaction() are owned by role %, which is no superuser and not a member of pg_read_all_stats: they cannot see other roles'' transactions, and the sites may miss a change committed while they pull', owner::regrole
            USING HINT = format('As a superuser: GRANT pg_read_all_stats TO %s; (or run this script as a superuser)', owner::regrole);
    END IF;
END
$$;

-- The current-time defaults of the stamp columns without time zone on UTC, as the sites read
-- the stamps: a centre set up before they were takes them here. Only the defaults change, no
-- row; a column with time zone, another default or another column is left as it is. Each
-- change waits at most a few seconds for a session that holds its table (the script then
-- stops, and is run again later).
DO $$
DECLARE
    stamp record;
BEGIN
    PERFORM set_config('lock_timeout', '5s', true);
    FOR stamp IN
        SELECT c.oid::regclass AS table_name, a.attname
            FROM pg_attribute a
            JOIN pg_class c ON c.oid = a.attrelid
            JOIN pg_namespace n ON n.oid = c.relnamespace
            JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
            WHERE c.relkind IN ('r', 'p')
              AND n.nspname NOT IN ('pg_catalog', 'information_schema')
              AND a.attname IN ('date_vnes_inf', 'date_time_mod')
              AND NOT a.attisdropped
              AND a.atttypid = 'timestamp without time zone'::regtype
              AND lower(pg_get_expr(d.adbin, d.adrelid)) IN ('current_timestamp', 'now()')
    LOOP
        EXECUTE format('ALTER TABLE ONLY %s ALTER COLUMN %I SET DEFAULT '
                       'timezone(''UTC''::text, CURRENT_TIMESTAMP)',
                       stamp.table_name, stamp.attname);
    END LOOP;
END
$$;
