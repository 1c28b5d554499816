--
-- Общая часть новой центральной базы: схемы, расширения, базовые таблицы, система прав
-- доступа (пользователи, сессии, события безопасности), журнал изменений, серверные функции
-- и триггеры. Выполняется одним запросом (одной транзакцией) при создании базы.
-- Пароли здесь не задаются: учетные записи заводятся отдельно, пароли берутся из настроек.
--

-- Settings for this script only (it runs as one transaction): the driver's connection keeps
-- its own.
SET LOCAL statement_timeout = 0;
SET LOCAL lock_timeout = 0;
SET LOCAL idle_in_transaction_session_timeout = 0;
SET LOCAL client_encoding = 'UTF8';
SET LOCAL standard_conforming_strings = on;
-- Extensions may already live in public: it is searched too.
SELECT pg_catalog.set_config('search_path', 'pg_catalog, public', true);
SET LOCAL check_function_bodies = false;
SET LOCAL client_min_messages = warning;
SET LOCAL row_security = off;

--
-- Name: abstract; Type: SCHEMA
--

CREATE SCHEMA abstract;

--
-- Name: access_permissions_system; Type: SCHEMA
--

CREATE SCHEMA access_permissions_system;

--
-- Name: logs; Type: SCHEMA
--

CREATE SCHEMA logs;

--
-- Name: plpgsql; Type: EXTENSION
--

CREATE EXTENSION IF NOT EXISTS plpgsql WITH SCHEMA pg_catalog;

--
-- Name: hstore; Type: EXTENSION
--

CREATE EXTENSION IF NOT EXISTS hstore WITH SCHEMA pg_catalog;

--
-- Name: pgcrypto; Type: EXTENSION
--

-- Not in pg_catalog: PostgreSQL 13 and later has its own gen_random_uuid there.
CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA public;

--
-- Name: uuid-ossp; Type: EXTENSION
--

CREATE EXTENSION IF NOT EXISTS "uuid-ossp" WITH SCHEMA pg_catalog;

--
-- Name: all_insert_rt_fn(); Type: FUNCTION; Schema: abstract
--

-- The stamps are the server's clock on UTC: now() written into a column without time zone
-- would take the writer's session zone, and a session west of the sites' load bound would
-- stamp its changes behind it, where no load reads them.
CREATE FUNCTION abstract.all_insert_rt_fn() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
    stamp timestamp without time zone := now() AT TIME ZONE 'UTC';
BEGIN
    NEW.date_time_mod := stamp;
    IF TG_OP = 'INSERT' THEN
        IF NEW.date_vnes_inf IS NULL THEN
            NEW.date_vnes_inf := stamp;
        END IF;
        IF TG_NARGS >= 2 THEN
            NEW.obj_name := TG_ARGV[1];
        END IF;
    END IF;
    IF NEW.obj_name IS NULL THEN
        NEW.obj_name := TG_TABLE_NAME;
    END IF;
    BEGIN
        NEW.operator_id := access_permissions_system.get_current_user_id();
    EXCEPTION WHEN data_exception THEN
        -- поддержка старых версий
        NEW.operator_id := get_current_user_id();
    END;
    IF TG_OP = 'UPDATE' THEN
        NEW.date_vnes_inf := OLD.date_vnes_inf;
    END IF;
    RETURN NEW;
END
$$;

--
-- Name: tree_children_tr_fn(); Type: FUNCTION; Schema: abstract
--

CREATE FUNCTION abstract.tree_children_tr_fn() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
    table_text text;
    children boolean;
BEGIN
    IF public.conv_to_null(TG_ARGV[0]) IS NULL THEN
        table_text := quote_ident(TG_TABLE_NAME);
    ELSE
        table_text := quote_ident(TG_ARGV[0]) || '.' || quote_ident(TG_TABLE_NAME);
    END IF;
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %s WHERE parent_id = $1)', table_text)
        INTO children USING NEW.id;
    NEW.has_children := children;
    RETURN NEW;
END
$$;

--
-- Name: tree_ladder_tr(); Type: FUNCTION; Schema: abstract
--

CREATE FUNCTION abstract.tree_ladder_tr() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
    table_text text;
    current_id bigint;
    steps integer := 0;
    new_ladder bigint[];
BEGIN
    IF public.conv_to_null(TG_ARGV[0]) IS NULL THEN
        table_text := quote_ident(TG_TABLE_NAME);
    ELSE
        table_text := quote_ident(TG_ARGV[0]) || '.' || quote_ident(TG_TABLE_NAME);
    END IF;
    new_ladder := ARRAY[NEW.id];
    current_id := NEW.parent_id;
    WHILE current_id IS NOT NULL LOOP
        steps := steps + 1;
        -- Возврат к самой записи - тоже цикл, даже если в таблице его еще нет.
        IF steps > 10000 OR current_id = NEW.id THEN
            RAISE EXCEPTION 'Внимание произошло зацикливание списка, проверьте введенные данные';
        END IF;
        new_ladder := current_id || new_ladder;
        EXECUTE format('SELECT parent_id FROM %s WHERE id = $1', table_text)
            INTO current_id USING current_id;
    END LOOP;
    NEW.ladder := new_ladder;
    RETURN NEW;
END
$$;

--
-- Name: tree_parent_tr(); Type: FUNCTION; Schema: abstract
--

CREATE FUNCTION abstract.tree_parent_tr() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
    table_text text;
BEGIN
    IF public.conv_to_null(TG_ARGV[0]) IS NULL THEN
        table_text := quote_ident(TG_TABLE_NAME);
    ELSE
        table_text := quote_ident(TG_ARGV[0]) || '.' || quote_ident(TG_TABLE_NAME);
    END IF;
    IF TG_OP = 'INSERT' THEN
        IF NEW.parent_id IS NOT NULL THEN
            EXECUTE format('UPDATE %s SET id = id WHERE id = $1', table_text) USING NEW.parent_id;
        END IF;
        RETURN NULL;
    END IF;
    IF TG_OP = 'DELETE' THEN
        IF OLD.parent_id IS NOT NULL THEN
            EXECUTE format('UPDATE %s SET id = id WHERE id = $1', table_text) USING OLD.parent_id;
        END IF;
        RETURN NULL;
    END IF;
    IF NEW.parent_id IS DISTINCT FROM OLD.parent_id THEN
        EXECUTE format('UPDATE %s SET id = id WHERE id = $1 OR id = $2', table_text)
            USING OLD.parent_id, NEW.parent_id;
    END IF;
    RETURN NULL;
END
$$;

--
-- Name: tree_update_ladder_tr_fn(); Type: FUNCTION; Schema: abstract
--

CREATE FUNCTION abstract.tree_update_ladder_tr_fn() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
    schema_text text;
BEGIN
    IF OLD.ladder IS NULL OR NEW.ladder IS DISTINCT FROM OLD.ladder THEN
        schema_text := COALESCE(public.conv_to_null(TG_ARGV[0]), 'public');
        EXECUTE format('UPDATE %I.%I SET ladder = ladder WHERE parent_id = $1', schema_text,
                       TG_TABLE_NAME)
            USING NEW.id;
    END IF;
    RETURN NULL;
END
$$;

--
-- Name: get_current_user_id(); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.get_current_user_id() RETURNS uuid
    LANGUAGE plpgsql STABLE
    AS $$
BEGIN
    RETURN NULLIF(current_setting('kr.auth.user_uuid', true), '')::uuid;
END
$$;

--
-- Name: get_current_user_session_uuid(); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.get_current_user_session_uuid() RETURNS uuid
    LANGUAGE plpgsql STABLE
    AS $$
BEGIN
    RETURN NULLIF(current_setting('kr.auth.session_uuid', true), '')::uuid;
END
$$;

COMMENT ON FUNCTION access_permissions_system.get_current_user_session_uuid() IS 'Возвращает идентификатор текущей сессии';

--
-- Name: get_groups_roles(uuid[]); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.get_groups_roles(groups_id_in uuid[]) RETURNS uuid[]
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    queue uuid[] := COALESCE(groups_id_in, '{}');
    visited uuid[] := '{}';
    found_roles uuid[] := '{}';
    group_id uuid;
    group_roles uuid[];
    group_groups uuid[];
BEGIN
    WHILE cardinality(queue) > 0 LOOP
        group_id := queue[1];
        queue := queue[2:];
        CONTINUE WHEN group_id IS NULL OR group_id = ANY(visited);
        visited := visited || group_id;
        SELECT g.roles_id, g.groups_id INTO group_roles, group_groups
            FROM access_permissions_system.groups g WHERE g.id = group_id;
        IF FOUND THEN
            found_roles := found_roles || COALESCE(group_roles, '{}');
            queue := queue || COALESCE(group_groups, '{}');
        END IF;
    END LOOP;
    RETURN ARRAY(SELECT DISTINCT r FROM unnest(found_roles) AS r WHERE r IS NOT NULL);
END
$$;

--
-- Name: get_user_id(character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.get_user_id(login1 character varying, password1 character varying) RETURNS uuid
    LANGUAGE plpgsql
    AS $$
DECLARE
    found_id uuid;
BEGIN
    SELECT u.id INTO found_id FROM access_permissions_system.users u
        WHERE u.login = login1
          AND u.password = encode(digest(COALESCE(password1, ''), 'sha512'), 'hex')
        LIMIT 1;
    RETURN found_id;
END
$$;

--
-- Name: permissions_or(bit varying, bit varying, boolean); Type: FUNCTION; Schema: access_permissions_system
-- Права разной длины дополняются нулями справа перед | и &.
--

CREATE FUNCTION access_permissions_system.permissions_or(a bit varying, b bit varying, both_and boolean) RETURNS bit varying
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    width integer;
    left_bits bit varying;
    right_bits bit varying;
BEGIN
    IF a IS NULL THEN
        RETURN b;
    END IF;
    IF b IS NULL THEN
        RETURN a;
    END IF;
    width := greatest(length(a), length(b));
    left_bits := rpad(a::text, width, '0')::bit varying;
    right_bits := rpad(b::text, width, '0')::bit varying;
    IF both_and THEN
        RETURN left_bits & right_bits;
    END IF;
    RETURN left_bits | right_bits;
END
$$;

--
-- Name: get_user_permission(uuid, bigint); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.get_user_permission(user_id_in uuid, access_object_id_in bigint) RETURNS bit varying
    LANGUAGE plpgsql STABLE
    AS $$
DECLARE
    result bit varying;
    user_roles uuid[];
    user_groups uuid[];
    role_permissions bit varying;
    object_permissions bit varying;
    object_parent bigint;
    any_role boolean := false;
BEGIN
    SELECT p.permissions INTO result FROM access_permissions_system.specific_users_permissions p
        WHERE p.user_id = user_id_in AND p.access_object_id = access_object_id_in LIMIT 1;
    IF FOUND THEN
        RETURN result;
    END IF;
    SELECT u.roles_id, u.groups_id INTO user_roles, user_groups
        FROM access_permissions_system.users u WHERE u.id = user_id_in;
    user_roles := COALESCE(user_roles, '{}')
        || access_permissions_system.get_groups_roles(user_groups);
    result := B'0000';
    FOR role_permissions IN
        SELECT p.permissions FROM access_permissions_system.specific_roles_permissions p
            WHERE p.access_object_id = access_object_id_in AND p.role_id = ANY(user_roles)
    LOOP
        any_role := true;
        result := access_permissions_system.permissions_or(result, role_permissions, false);
    END LOOP;
    IF any_role THEN
        RETURN result;
    END IF;
    SELECT o.permissions, o.parent_id INTO object_permissions, object_parent
        FROM access_permissions_system.access_objects o WHERE o.id = access_object_id_in;
    IF object_parent IS NOT NULL AND object_parent <> access_object_id_in THEN
        RETURN access_permissions_system.permissions_or(object_permissions,
            access_permissions_system.get_user_permission(user_id_in, object_parent), true);
    END IF;
    RETURN object_permissions;
END
$$;

--
-- Name: password_diff(character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.password_diff(password1 character varying, password2 character varying) RETURNS integer
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    longer text := COALESCE(password1, '');
    shorter text := COALESCE(password2, '');
    best integer := 0;
    start_at integer;
    piece_length integer;
BEGIN
    IF length(shorter) > length(longer) THEN
        longer := COALESCE(password2, '');
        shorter := COALESCE(password1, '');
    END IF;
    -- strpos, not LIKE: '%' and '_' in a password are plain characters.
    FOR start_at IN 1 .. length(shorter) LOOP
        FOR piece_length IN REVERSE (length(shorter) - start_at + 1) .. (best + 1) LOOP
            IF strpos(longer, substr(shorter, start_at, piece_length)) > 0 THEN
                best := piece_length;
                EXIT;
            END IF;
        END LOOP;
    END LOOP;
    RETURN length(longer) - best;
END
$$;

COMMENT ON FUNCTION access_permissions_system.password_diff(character varying, character varying) IS 'Расстояние между паролями';

--
-- Name: save_access_event(character varying, integer, character varying, timestamp with time zone, jsonb); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.save_access_event(client_host_in character varying, access_type_in integer, description_in character varying, date_event_in timestamp with time zone DEFAULT now(), data_in jsonb DEFAULT NULL::jsonb) RETURNS uuid
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    AS $$
DECLARE
    new_id uuid;
BEGIN
    -- A client on a Unix socket has no address: the event is kept all the same.
    INSERT INTO access_permissions_system.access (id_session, client_host, obj_name, access_type,
                                                  description, date_event, db_client_host)
        VALUES (access_permissions_system.get_current_user_session_uuid()::text, client_host_in,
                'access', access_type_in, description_in, COALESCE(date_event_in, now()),
                COALESCE(inet_client_addr(), '254.254.254.254'::inet))
        RETURNING id INTO new_id;
    RETURN new_id;
END
$$;

COMMENT ON FUNCTION access_permissions_system.save_access_event(character varying, integer, character varying, timestamp with time zone, jsonb) IS 'Сохраняет событие безопасности';

--
-- Name: test_user(character varying, character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.test_user(login1 character varying, password1 character varying, client_host_in character varying, OUT user_id_out uuid, OUT error character varying, OUT must_change_password_out boolean) RETURNS record
    LANGUAGE plpgsql
    AS $$
DECLARE
    found_user record;
    attempts integer;
    lock_minutes integer;
    ban_end timestamp without time zone;
BEGIN
    must_change_password_out := false;
    user_id_out := access_permissions_system.get_user_id(login1, password1);
    IF user_id_out IS NOT NULL THEN
        SELECT * INTO found_user FROM access_permissions_system.users u WHERE u.id = user_id_out;
        must_change_password_out := found_user.next_change_password < now();
        IF found_user.banned_to >= now() THEN
            user_id_out := NULL;
            error := format('Пользователь заблокирован до %s',
                            to_char(found_user.banned_to, 'dd.mm.yyyy hh24:mi'));
            PERFORM access_permissions_system.save_access_event(client_host_in, 3, error);
        ELSIF found_user.expiration_date < now() THEN
            user_id_out := NULL;
            error := format('Пользователь %s заблокирован с %s', login1,
                            to_char(found_user.expiration_date, 'dd.mm.yyyy hh24:mi'));
            PERFORM access_permissions_system.save_access_event(client_host_in, 3, error);
        ELSE
            IF COALESCE(found_user.bad_login_count, 0) <> 0 THEN
                UPDATE access_permissions_system.users SET bad_login_count = 0, banned_to = NULL
                    WHERE id = user_id_out;
            END IF;
            PERFORM access_permissions_system.save_access_event(client_host_in, 1,
                format('Пользователь: %s', login1));
        END IF;
        RETURN;
    END IF;

    -- Only the login is recorded: a mistyped password is often another account's one.
    PERFORM access_permissions_system.save_access_event(client_host_in, 3,
        format('Неверный логин (%s) или пароль', login1));
    error := 'Неверный логин или пароль!!!';
    SELECT * INTO found_user FROM access_permissions_system.users u WHERE u.login = login1
        LIMIT 1 FOR UPDATE;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    SELECT s.attempt_count, s.lock_time INTO attempts, lock_minutes
        FROM access_permissions_system.access_settings s ORDER BY s.date_vnes_inf LIMIT 1;
    attempts := COALESCE(attempts, 3);
    lock_minutes := COALESCE(lock_minutes, 1);
    IF COALESCE(found_user.bad_login_count, 0) + 1 > attempts + 1 THEN
        ban_end := now() + make_interval(mins => lock_minutes);
        PERFORM access_permissions_system.save_access_event(client_host_in, 4,
            format('Пользователь %s заблокирован за превышение кол-ва попыток авторизации до %s',
                   login1, to_char(ban_end, 'dd.mm.yyyy hh24:mi')));
    ELSIF found_user.banned_to >= now() THEN
        -- A ban that still runs is kept.
        ban_end := found_user.banned_to;
    END IF;
    UPDATE access_permissions_system.users
        SET bad_login_count = COALESCE(bad_login_count, 0) + 1, banned_to = ban_end
        WHERE id = found_user.id;
    IF ban_end IS NOT NULL THEN
        error := format('Пользователь заблокирован до %s', to_char(ban_end, 'dd.mm.yyyy hh24:mi'));
    END IF;
END
$$;

--
-- Name: register_session(character varying, character varying, character varying, integer, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.register_session(login1 character varying, password1 character varying, session_id character varying, expired_seconds integer, client_host_in character varying, OUT user_id_out uuid, OUT error character varying, OUT must_change_password_out boolean) RETURNS record
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    AS $$
DECLARE
    checked record;
    new_session uuid;
BEGIN
    SELECT * INTO checked FROM access_permissions_system.test_user(login1, password1, client_host_in);
    user_id_out := checked.user_id_out;
    error := checked.error;
    must_change_password_out := checked.must_change_password_out;
    IF user_id_out IS NULL THEN
        RETURN;
    END IF;
    -- Every check passed: only now does the connection act for the user.
    PERFORM set_config('kr.auth.user_uuid', user_id_out::text, false);
    UPDATE access_permissions_system.session s SET expired_time = now() - interval '1 second'
        WHERE s.session = register_session.session_id AND s.expired_time > now();
    INSERT INTO access_permissions_system.session (obj_name, username, expired_time, session,
                                                   operator_id, user_id, session_time)
        VALUES ('session', login1, now() + make_interval(secs => expired_seconds),
                register_session.session_id, user_id_out, user_id_out,
                make_interval(secs => expired_seconds))
        RETURNING id INTO new_session;
    PERFORM set_config('kr.auth.session_uuid', new_session::text, false);
    PERFORM set_config('kr.auth.session_code', register_session.session_id, false);
END
$$;

--
-- Name: is_session_active(character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.is_session_active(session_id character varying, ip_addr character varying, OUT res_out boolean, OUT user_id_out uuid, OUT login_out character varying) RETURNS record
    LANGUAGE plpgsql
    AS $$
DECLARE
    found_session record;
BEGIN
    res_out := false;
    SELECT * INTO found_session FROM access_permissions_system.session s
        WHERE s.session = is_session_active.session_id AND s.expired_time > now()
        ORDER BY s.expired_time DESC LIMIT 1;
    IF NOT FOUND THEN
        -- An unknown or ended session: no guest is let in under its text.
        PERFORM set_config('kr.auth.session_uuid', '', false);
        PERFORM set_config('kr.auth.session_code', '', false);
        PERFORM set_config('kr.auth.user_uuid', '', false);
        RETURN;
    END IF;
    PERFORM set_config('kr.auth.session_uuid', found_session.id::text, false);
    PERFORM set_config('kr.auth.session_code', found_session.session, false);
    PERFORM set_config('kr.auth.user_uuid', COALESCE(found_session.user_id::text, ''), false);
    UPDATE access_permissions_system.session
        SET expired_time = now() + COALESCE(found_session.session_time, interval '00:15:00')
        WHERE id = found_session.id;
    user_id_out := found_session.user_id;
    login_out := found_session.username;
    res_out := true;
    PERFORM access_permissions_system.save_access_event(ip_addr, 1, 'Проверка сессии');
END
$$;

--
-- Name: unregister_session(character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.unregister_session(session_id_in character varying, client_host_in character varying DEFAULT NULL::character varying) RETURNS void
    LANGUAGE plpgsql
    AS $$
BEGIN
    UPDATE access_permissions_system.session s SET expired_time = now() - interval '1 second'
        WHERE s.session = session_id_in AND s.expired_time > now();
    PERFORM access_permissions_system.save_access_event(client_host_in, 8, NULL);
    PERFORM set_config('kr.auth.session_uuid', '', false);
    PERFORM set_config('kr.auth.session_code', '', false);
    PERFORM set_config('kr.auth.user_uuid', '', false);
END
$$;

--
-- Name: change_password(uuid, character varying, character varying, character varying, character varying); Type: FUNCTION; Schema: access_permissions_system
--

CREATE FUNCTION access_permissions_system.change_password(user_id_in uuid, last_password character varying, new_password character varying, new_password_repeat character varying, ip_address character varying, OUT fl_good boolean, OUT error character varying) RETURNS record
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    AS $$
DECLARE
    current_user_id uuid;
    change_object bigint;
    rights text;
    stored text;
    rules record;
    difference integer;
BEGIN
    fl_good := false;
    IF user_id_in IS NULL
       OR NOT EXISTS (SELECT 1 FROM access_permissions_system.users u WHERE u.id = user_id_in) THEN
        error := 'Не указан пользователь которому нужно поменять пароль!';
        RETURN;
    END IF;
    IF COALESCE(new_password, '') = '' THEN
        error := 'Не заполнен новый пароль!';
        RETURN;
    END IF;
    IF new_password IS DISTINCT FROM new_password_repeat THEN
        error := 'Пароли не совпадают!';
        RETURN;
    END IF;
    current_user_id := access_permissions_system.get_current_user_id();
    IF current_user_id IS NULL OR NOT EXISTS (
           SELECT 1 FROM access_permissions_system.users u WHERE u.id = current_user_id) THEN
        error := 'Не осуществлен вход в систему!';
        RETURN;
    END IF;
    IF user_id_in <> current_user_id THEN
        -- Another user's password: only with the right (third character '1').
        SELECT o.id INTO change_object FROM access_permissions_system.access_objects o
            WHERE o.name = 'change_password' LIMIT 1;
        rights := access_permissions_system.get_user_permission(current_user_id, change_object)::text;
        IF substr(COALESCE(rights, ''), 3, 1) IS DISTINCT FROM '1' THEN
            error := 'Нет прав на изменение пароля!!!';
            RETURN;
        END IF;
    ELSE
        SELECT u.password INTO stored FROM access_permissions_system.users u WHERE u.id = current_user_id;
        IF stored IS DISTINCT FROM encode(digest(COALESCE(last_password, ''), 'sha512'), 'hex') THEN
            error := 'Неверный текущий пароль!';
            RETURN;
        END IF;
    END IF;
    SELECT * INTO rules FROM access_permissions_system.access_settings s
        ORDER BY s.date_vnes_inf LIMIT 1;
    IF NOT FOUND THEN
        INSERT INTO access_permissions_system.access_settings (obj_name) VALUES ('access_settings')
            RETURNING * INTO rules;
    END IF;
    IF length(new_password) < rules.min_password_len THEN
        error := format('Минимальная длина пароля %s, а введено %s', rules.min_password_len,
                        length(new_password));
        RETURN;
    END IF;
    difference := access_permissions_system.password_diff(COALESCE(last_password, ''), new_password);
    IF difference < rules.min_password_diff THEN
        error := format('Пароли слишком похожи, минимальная разница %s, а у вас %s',
                        rules.min_password_diff, difference);
        RETURN;
    END IF;
    IF rules.has_letter AND new_password ~ '^[0-9]*$' THEN
        error := 'Пароль должен содержать буквы!!!';
        RETURN;
    END IF;
    IF rules.has_digits AND new_password !~ '[0-9]' THEN
        error := 'Пароль должен содержать цифры!!!';
        RETURN;
    END IF;
    IF rules.both_case AND (new_password = upper(new_password) OR new_password = lower(new_password)) THEN
        error := 'Пароль должен содержать буквы в разных регистрах!!!';
        RETURN;
    END IF;
    UPDATE access_permissions_system.users
        SET password = encode(digest(new_password, 'sha512'), 'hex'),
            next_change_password = now() + make_interval(days => rules.password_live)
        WHERE id = user_id_in;
    fl_good := true;
END
$$;

--
-- Name: create_full_log_table(character varying, character varying); Type: FUNCTION; Schema: logs
--

CREATE FUNCTION logs.create_full_log_table(table_name character varying, log_table_name character varying) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    SET client_min_messages = warning
    AS $$
DECLARE
    bare text := regexp_replace(log_table_name, '^logs\.', '');
BEGIN
    EXECUTE format('CREATE TABLE IF NOT EXISTS logs.%I (LIKE logs.base_logs INCLUDING ALL) '
                   'INHERITS (logs.base_logs)', bare);
    RETURN true;
END
$$;

--
-- Name: create_full_log_month_table(character varying, character varying, date); Type: FUNCTION; Schema: logs
--

CREATE FUNCTION logs.create_full_log_month_table(base_log_table_name character varying, log_table_name character varying, month_chech date) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    SET client_min_messages = warning
    AS $$
DECLARE
    base_bare text := regexp_replace(base_log_table_name, '^logs\.', '');
    bare text := regexp_replace(log_table_name, '^logs\.', '');
    month_start date := date_trunc('month', month_chech)::date;
BEGIN
    -- The month is a UTC month whatever the creator's session zone.
    EXECUTE format('CREATE TABLE IF NOT EXISTS logs.%I (LIKE logs.%I INCLUDING ALL, '
                   'CONSTRAINT %I CHECK (date_time_mod >= %L AND date_time_mod < %L)) '
                   'INHERITS (logs.%I)',
                   bare, base_bare, bare || '_chk', month_start::text || ' 00:00:00+00',
                   (month_start + interval '1 month')::date::text || ' 00:00:00+00', base_bare);
    RETURN true;
END
$$;

--
-- Name: table_logs_full_tr_fn(); Type: FUNCTION; Schema: logs
--

CREATE FUNCTION logs.table_logs_full_tr_fn() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, public, pg_temp
    AS $$
DECLARE
    own_schema text := COALESCE(NULLIF(TG_ARGV[0], ''), TG_TABLE_SCHEMA);
    object_name_text text := COALESCE(NULLIF(TG_ARGV[1], ''), TG_TABLE_NAME);
    key_column text := COALESCE(NULLIF(TG_ARGV[2], ''), 'id');
    log_table text;
    flag smallint;
    row_values hstore;
    changes hstore;
    old_key text;
    new_key text;
    created boolean := false;
BEGIN
    log_table := object_name_text || to_char(now() AT TIME ZONE 'UTC', '_YYYY_MM');
    IF TG_OP = 'UPDATE' THEN
        flag := 0;
        row_values := hstore(OLD);
        changes := hstore(NEW) - hstore(OLD);
        old_key := hstore(OLD) -> key_column;
        new_key := hstore(NEW) -> key_column;
    ELSIF TG_OP = 'INSERT' THEN
        flag := 2;
        row_values := hstore(NEW);
        changes := row_values;
        new_key := row_values -> key_column;
    ELSE
        flag := 1;
        row_values := hstore(OLD);
        changes := row_values;
        old_key := row_values -> key_column;
    END IF;
    LOOP
        BEGIN
            EXECUTE format('INSERT INTO logs.%I (date_time_mod, operator_id, flag_mod, base_user_id, '
                           'client_host, old_id, session_id, new_id, hstore_value, change_value, '
                           'object_name, object_schema) VALUES (now(), $1, $2, session_user, '
                           '$3, $4, $5, $6, $7, $8, $9, $10)', log_table)
                USING access_permissions_system.get_current_user_id()::text, flag,
                      COALESCE(inet_client_addr(), '254.254.254.254'::inet), old_key,
                      access_permissions_system.get_current_user_session_uuid(), new_key,
                      row_values, changes, object_name_text, own_schema;
            EXIT;
        EXCEPTION WHEN undefined_table OR undefined_column THEN
            -- The month's table is made once; a second failure is a real one.
            IF created THEN
                RAISE;
            END IF;
            created := true;
            -- One creator at a time: a second first change of the table waits here for the
            -- first one's commit and then finds the tables made (without the lock both create
            -- and the second fails on the catalog's unique names).
            PERFORM pg_advisory_xact_lock(hashtext('tarn log table ' || object_name_text));
            PERFORM logs.create_full_log_table(quote_ident(own_schema) || '.' ||
                                               quote_ident(TG_TABLE_NAME), object_name_text);
            PERFORM logs.create_full_log_month_table(object_name_text, log_table,
                                                     (now() AT TIME ZONE 'UTC')::date);
        END;
    END LOOP;
    RETURN NULL;
END
$$;

--
-- Sequences of the bigint keys: one per table, as the tables of the entity model get them.
--

CREATE SEQUENCE abstract.base_entity_bigint_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

CREATE SEQUENCE abstract.base_tree_bigint_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

CREATE SEQUENCE access_permissions_system.access_objects_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

CREATE SEQUENCE access_permissions_system.specific_roles_permissions_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

CREATE SEQUENCE access_permissions_system.specific_users_permissions_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

--
-- Name: base_entity_bigint; Type: TABLE; Schema: abstract
--

CREATE TABLE abstract.base_entity_bigint (
    id bigint DEFAULT nextval('abstract.base_entity_bigint_seq'::regclass) NOT NULL,
    date_vnes_inf timestamp without time zone DEFAULT timezone('UTC'::text, CURRENT_TIMESTAMP) NOT NULL,
    operator_id uuid,
    date_time_mod timestamp without time zone DEFAULT timezone('UTC'::text, CURRENT_TIMESTAMP) NOT NULL,
    obj_name character varying DEFAULT 'base_entity_bigint'::character varying NOT NULL
);

COMMENT ON TABLE abstract.base_entity_bigint IS 'Базовый объект с ключом типа bigint';
COMMENT ON COLUMN abstract.base_entity_bigint.id IS 'Числовой идентификатор';
COMMENT ON COLUMN abstract.base_entity_bigint.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN abstract.base_entity_bigint.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN abstract.base_entity_bigint.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN abstract.base_entity_bigint.obj_name IS 'Имя объекта';

--
-- Name: base_entity_uuid; Type: TABLE; Schema: abstract
--

CREATE TABLE abstract.base_entity_uuid (
    id uuid DEFAULT uuid_generate_v4() NOT NULL,
    date_vnes_inf timestamp without time zone DEFAULT timezone('UTC'::text, CURRENT_TIMESTAMP) NOT NULL,
    operator_id uuid,
    date_time_mod timestamp without time zone DEFAULT timezone('UTC'::text, CURRENT_TIMESTAMP) NOT NULL,
    obj_name character varying DEFAULT 'base_entity_uuid'::character varying NOT NULL
);

COMMENT ON TABLE abstract.base_entity_uuid IS 'Базовый объект с ключом типа uuid';
COMMENT ON COLUMN abstract.base_entity_uuid.id IS 'Идентификатор';
COMMENT ON COLUMN abstract.base_entity_uuid.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN abstract.base_entity_uuid.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN abstract.base_entity_uuid.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN abstract.base_entity_uuid.obj_name IS 'Имя объекта';

--
-- Name: base_tree_bigint; Type: TABLE; Schema: abstract
--

CREATE TABLE abstract.base_tree_bigint (
    ladder bigint[],
    has_children boolean,
    parent_id bigint
)
INHERITS (abstract.base_entity_bigint);

COMMENT ON TABLE abstract.base_tree_bigint IS 'Базовый объект дерева с ключем bigint';
COMMENT ON COLUMN abstract.base_tree_bigint.id IS 'Числовой идентификатор';
COMMENT ON COLUMN abstract.base_tree_bigint.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN abstract.base_tree_bigint.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN abstract.base_tree_bigint.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN abstract.base_tree_bigint.obj_name IS 'Имя объекта';

--
-- Name: access; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.access (
    date_event timestamp without time zone DEFAULT CURRENT_TIMESTAMP NOT NULL,
    access_type smallint,
    description text,
    db_client_host inet DEFAULT inet_client_addr() NOT NULL,
    client_host character varying,
    id_session text,
    data jsonb
)
INHERITS (abstract.base_entity_uuid);

COMMENT ON TABLE access_permissions_system.access IS 'История событий безопасности';
COMMENT ON COLUMN access_permissions_system.access.id IS 'Числовой идентификатор';
COMMENT ON COLUMN access_permissions_system.access.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.access.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.access.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.access.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.access.date_event IS 'Дата и время события';
COMMENT ON COLUMN access_permissions_system.access.access_type IS 'Тип события: 1 - вход или проверка сессии; 3 - отказ во входе; 4 - блокировка; 8 - выход';
COMMENT ON COLUMN access_permissions_system.access.description IS 'Описание события';
COMMENT ON COLUMN access_permissions_system.access.db_client_host IS 'Адрес клиента базы данных';
COMMENT ON COLUMN access_permissions_system.access.client_host IS 'Адреса рабочего места';
COMMENT ON COLUMN access_permissions_system.access.id_session IS 'Идентификатор сессии';
COMMENT ON COLUMN access_permissions_system.access.data IS 'Данные события';

--
-- Name: access_objects; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.access_objects (
    name character varying NOT NULL,
    description character varying NOT NULL,
    access_object_type_id integer NOT NULL,
    permissions bit varying NOT NULL,
    folder character varying
)
INHERITS (abstract.base_tree_bigint);

COMMENT ON TABLE access_permissions_system.access_objects IS 'Объекты системы разграничения прав доступа';
COMMENT ON COLUMN access_permissions_system.access_objects.id IS 'Числовой идентификатор';
COMMENT ON COLUMN access_permissions_system.access_objects.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.access_objects.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.access_objects.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.access_objects.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.access_objects.name IS 'Имя объекта доступа';
COMMENT ON COLUMN access_permissions_system.access_objects.description IS 'Описание объекта доступа';
COMMENT ON COLUMN access_permissions_system.access_objects.access_object_type_id IS 'Тип объекта доступа';
COMMENT ON COLUMN access_permissions_system.access_objects.permissions IS 'Права по умолчанию';
COMMENT ON COLUMN access_permissions_system.access_objects.folder IS 'Папка';

--
-- Name: access_settings; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.access_settings (
    min_password_len integer DEFAULT 6 NOT NULL,
    min_password_diff integer DEFAULT 4 NOT NULL,
    attempt_count integer DEFAULT 3 NOT NULL,
    lock_time integer DEFAULT 15 NOT NULL,
    has_letter boolean DEFAULT false NOT NULL,
    has_digits boolean DEFAULT false NOT NULL,
    both_case boolean DEFAULT false NOT NULL,
    use_permissions boolean DEFAULT false NOT NULL,
    password_live integer DEFAULT 365 NOT NULL
)
INHERITS (abstract.base_entity_uuid);

COMMENT ON TABLE access_permissions_system.access_settings IS 'Настройки безопасности';
COMMENT ON COLUMN access_permissions_system.access_settings.id IS 'Идентификатор';
COMMENT ON COLUMN access_permissions_system.access_settings.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.access_settings.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.access_settings.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.access_settings.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.access_settings.min_password_len IS 'Минимальная длина пароля';
COMMENT ON COLUMN access_permissions_system.access_settings.min_password_diff IS 'Минимальная разница между старым и новым паролем';
COMMENT ON COLUMN access_permissions_system.access_settings.attempt_count IS 'Количество попыток входа';
COMMENT ON COLUMN access_permissions_system.access_settings.lock_time IS 'Время блокировки, минут';
COMMENT ON COLUMN access_permissions_system.access_settings.has_letter IS 'Пароль должен содержать буквы';
COMMENT ON COLUMN access_permissions_system.access_settings.has_digits IS 'Пароль должен содержать цифры';
COMMENT ON COLUMN access_permissions_system.access_settings.both_case IS 'Пароль должен содержать буквы в разных регистрах';
COMMENT ON COLUMN access_permissions_system.access_settings.use_permissions IS 'Использовать систему прав';
COMMENT ON COLUMN access_permissions_system.access_settings.password_live IS 'Срок действия пароля, дней';

--
-- Name: session; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.session (
    username character varying NOT NULL,
    session character varying NOT NULL,
    expired_time timestamp without time zone NOT NULL,
    user_id uuid,
    session_time interval DEFAULT '00:15:00'::interval
)
INHERITS (abstract.base_entity_uuid);

COMMENT ON TABLE access_permissions_system.session IS 'Сессии';
COMMENT ON COLUMN access_permissions_system.session.id IS 'Числовой идентификатор';
COMMENT ON COLUMN access_permissions_system.session.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.session.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.session.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.session.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.session.username IS 'Логин';
COMMENT ON COLUMN access_permissions_system.session.session IS 'Идентификатор сессии клиента';
COMMENT ON COLUMN access_permissions_system.session.expired_time IS 'Время окончания сессии';
COMMENT ON COLUMN access_permissions_system.session.user_id IS 'Пользователь';
COMMENT ON COLUMN access_permissions_system.session.session_time IS 'Время жизни сессии';

--
-- Name: specific_roles_permissions; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.specific_roles_permissions (
    role_id uuid NOT NULL,
    access_object_id bigint NOT NULL,
    permissions bit varying NOT NULL
)
INHERITS (abstract.base_entity_bigint);

COMMENT ON TABLE access_permissions_system.specific_roles_permissions IS 'Индивидуальные права роли системы прав';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.id IS 'Числовой идентификатор';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.role_id IS 'Роль';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.access_object_id IS 'Объект доступа';
COMMENT ON COLUMN access_permissions_system.specific_roles_permissions.permissions IS 'Права';

--
-- Name: specific_users_permissions; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.specific_users_permissions (
    user_id uuid NOT NULL,
    access_object_id bigint NOT NULL,
    permissions bit varying NOT NULL
)
INHERITS (abstract.base_entity_bigint);

COMMENT ON TABLE access_permissions_system.specific_users_permissions IS 'Индивидуальные права пользователей';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.id IS 'Числовой идентификатор';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.user_id IS 'Пользователь';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.access_object_id IS 'Объект доступа';
COMMENT ON COLUMN access_permissions_system.specific_users_permissions.permissions IS 'Права';

--
-- Name: users; Type: TABLE; Schema: access_permissions_system
--

CREATE TABLE access_permissions_system.users (
    surname character varying NOT NULL,
    name character varying NOT NULL,
    middlename character varying,
    birthday date NOT NULL,
    login character varying NOT NULL,
    password character varying NOT NULL,
    expiration_date date,
    description character varying,
    email character varying,
    groups_id uuid[],
    roles_id uuid[],
    banned_to timestamp without time zone,
    bad_login_count smallint,
    next_change_password timestamp without time zone DEFAULT CURRENT_TIMESTAMP NOT NULL,
    position_id integer
)
INHERITS (abstract.base_entity_uuid);

COMMENT ON TABLE access_permissions_system.users IS 'Пользователи системы';
COMMENT ON COLUMN access_permissions_system.users.id IS 'Идентификатор';
COMMENT ON COLUMN access_permissions_system.users.date_vnes_inf IS 'Дата внесения информации';
COMMENT ON COLUMN access_permissions_system.users.operator_id IS 'Идентификатор пользователя, изменившего данные';
COMMENT ON COLUMN access_permissions_system.users.date_time_mod IS 'Дата последнего изменения информации';
COMMENT ON COLUMN access_permissions_system.users.obj_name IS 'Имя объекта';
COMMENT ON COLUMN access_permissions_system.users.surname IS 'Фамилия';
COMMENT ON COLUMN access_permissions_system.users.name IS 'Имя';
COMMENT ON COLUMN access_permissions_system.users.middlename IS 'Отчество';
COMMENT ON COLUMN access_permissions_system.users.birthday IS 'Дата рождения';
COMMENT ON COLUMN access_permissions_system.users.login IS 'Логин';
COMMENT ON COLUMN access_permissions_system.users.password IS 'Пароль (SHA-512, шестнадцатеричный)';
COMMENT ON COLUMN access_permissions_system.users.expiration_date IS 'Дата окончания действия учетной записи';
COMMENT ON COLUMN access_permissions_system.users.description IS 'Описание';
COMMENT ON COLUMN access_permissions_system.users.email IS 'Электронная почта';
COMMENT ON COLUMN access_permissions_system.users.groups_id IS 'Группы';
COMMENT ON COLUMN access_permissions_system.users.roles_id IS 'Роли';
COMMENT ON COLUMN access_permissions_system.users.banned_to IS 'Заблокирован до';
COMMENT ON COLUMN access_permissions_system.users.bad_login_count IS 'Количество неудачных попыток входа';
COMMENT ON COLUMN access_permissions_system.users.next_change_password IS 'Дата следующей смены пароля';
COMMENT ON COLUMN access_permissions_system.users.position_id IS 'Должность';

--
-- Name: base_logs; Type: TABLE; Schema: logs
--

CREATE TABLE logs.base_logs (
    date_time_mod timestamp with time zone DEFAULT now() NOT NULL,
    operator_id text,
    flag_mod smallint NOT NULL,
    base_user_id character varying NOT NULL,
    client_host inet NOT NULL,
    old_id character varying,
    session_id uuid,
    new_id character varying,
    hstore_value hstore,
    change_value hstore,
    object_name character varying,
    object_schema character varying
);

COMMENT ON COLUMN logs.base_logs.date_time_mod IS 'Дата изменения';
COMMENT ON COLUMN logs.base_logs.operator_id IS 'Идентификатор пользователя';
COMMENT ON COLUMN logs.base_logs.flag_mod IS 'Тип изменения: 0 - обновление; 1 - удаление; 2 - добавление;';
COMMENT ON COLUMN logs.base_logs.base_user_id IS 'Пользователь базы данных';
COMMENT ON COLUMN logs.base_logs.client_host IS 'Адрес клиента';
COMMENT ON COLUMN logs.base_logs.old_id IS 'Идентификатор до изменения';
COMMENT ON COLUMN logs.base_logs.session_id IS 'Сессия';
COMMENT ON COLUMN logs.base_logs.new_id IS 'Идентификатор после изменения';
COMMENT ON COLUMN logs.base_logs.hstore_value IS 'Значения строки';
COMMENT ON COLUMN logs.base_logs.change_value IS 'Изменения';
COMMENT ON COLUMN logs.base_logs.object_name IS 'Имя объекта';
COMMENT ON COLUMN logs.base_logs.object_schema IS 'Схема объекта';

--
-- Column defaults of the inheriting tables
--

ALTER TABLE ONLY abstract.base_tree_bigint ALTER COLUMN id SET DEFAULT nextval('abstract.base_tree_bigint_seq'::regclass);
ALTER TABLE ONLY abstract.base_tree_bigint ALTER COLUMN obj_name SET DEFAULT 'base_tree_bigint'::character varying;
ALTER TABLE ONLY access_permissions_system.access ALTER COLUMN id SET DEFAULT uuid_generate_v4();
ALTER TABLE ONLY access_permissions_system.access ALTER COLUMN obj_name SET DEFAULT 'access'::character varying;
ALTER TABLE ONLY access_permissions_system.access_objects ALTER COLUMN id SET DEFAULT nextval('access_permissions_system.access_objects_seq'::regclass);
ALTER TABLE ONLY access_permissions_system.access_objects ALTER COLUMN obj_name SET DEFAULT 'access_objects'::character varying;
ALTER TABLE ONLY access_permissions_system.access_settings ALTER COLUMN id SET DEFAULT uuid_generate_v4();
ALTER TABLE ONLY access_permissions_system.access_settings ALTER COLUMN obj_name SET DEFAULT 'access_settings'::character varying;
ALTER TABLE ONLY access_permissions_system.session ALTER COLUMN id SET DEFAULT uuid_generate_v4();
ALTER TABLE ONLY access_permissions_system.session ALTER COLUMN obj_name SET DEFAULT 'session'::character varying;
ALTER TABLE ONLY access_permissions_system.specific_roles_permissions ALTER COLUMN id SET DEFAULT nextval('access_permissions_system.specific_roles_permissions_seq'::regclass);
ALTER TABLE ONLY access_permissions_system.specific_roles_permissions ALTER COLUMN obj_name SET DEFAULT 'specific_roles_permissions'::character varying;
ALTER TABLE ONLY access_permissions_system.specific_users_permissions ALTER COLUMN id SET DEFAULT nextval('access_permissions_system.specific_users_permissions_seq'::regclass);
ALTER TABLE ONLY access_permissions_system.specific_users_permissions ALTER COLUMN obj_name SET DEFAULT 'specific_users_permissions'::character varying;
ALTER TABLE ONLY access_permissions_system.users ALTER COLUMN id SET DEFAULT uuid_generate_v4();
ALTER TABLE ONLY access_permissions_system.users ALTER COLUMN obj_name SET DEFAULT 'users'::character varying;

--
-- Primary keys
--

ALTER TABLE ONLY abstract.base_entity_bigint ADD CONSTRAINT base_entity_bigint_pkey PRIMARY KEY (id);
ALTER TABLE ONLY abstract.base_entity_uuid ADD CONSTRAINT base_entity_uuid_pkey PRIMARY KEY (id);
ALTER TABLE ONLY abstract.base_tree_bigint ADD CONSTRAINT base_tree_bigint_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.access ADD CONSTRAINT access_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.access_objects ADD CONSTRAINT access_objects_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.access_settings ADD CONSTRAINT access_settings_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.session ADD CONSTRAINT session_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.specific_roles_permissions ADD CONSTRAINT specific_roles_permissions_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.specific_users_permissions ADD CONSTRAINT specific_users_permissions_pkey PRIMARY KEY (id);
ALTER TABLE ONLY access_permissions_system.users ADD CONSTRAINT users_pkey PRIMARY KEY (id);

--
-- Indexes
--

CREATE INDEX abstract_base_entity_bigint_date_time_mod_idx ON abstract.base_entity_bigint USING btree (date_time_mod);
CREATE INDEX abstract_base_entity_uuid_date_time_mod_idx ON abstract.base_entity_uuid USING btree (date_time_mod);
CREATE INDEX logs_base_logs_date_time_mod_idx ON logs.base_logs USING btree (date_time_mod);
CREATE INDEX logs_base_logs_flag_mod_idx ON logs.base_logs USING btree (flag_mod);
CREATE INDEX logs_base_logs_old_id_idx ON logs.base_logs USING btree (old_id);

--
-- Triggers
--

CREATE TRIGGER base_entity_bigint_ins_up_tr BEFORE INSERT OR UPDATE ON abstract.base_entity_bigint FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('abstract', 'base_entity_bigint', 'id');
CREATE TRIGGER base_entity_bigint_log_tr AFTER DELETE OR UPDATE ON abstract.base_entity_bigint FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('abstract', 'base_entity_bigint', 'id');

CREATE TRIGGER base_tree_bigint_ins_up_tr BEFORE INSERT OR UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('abstract', 'base_tree_bigint', 'id');
CREATE TRIGGER base_tree_bigint_log_tr AFTER DELETE OR UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('abstract', 'base_tree_bigint', 'id');
CREATE TRIGGER base_tree_bigint_children_tr BEFORE UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION abstract.tree_children_tr_fn('abstract', 'base_tree_bigint', 'id');
CREATE TRIGGER base_tree_bigint_ladder_tr BEFORE INSERT OR UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION abstract.tree_ladder_tr('abstract', 'base_tree_bigint', 'id');
CREATE TRIGGER base_tree_bigint_parent_tr AFTER INSERT OR DELETE OR UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION abstract.tree_parent_tr('abstract', 'base_tree_bigint', 'id');
CREATE TRIGGER base_tree_bigint_update_ladder_tr AFTER UPDATE ON abstract.base_tree_bigint FOR EACH ROW EXECUTE FUNCTION abstract.tree_update_ladder_tr_fn('abstract', 'base_tree_bigint', 'id');

CREATE TRIGGER access_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.access FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'access', 'id');

CREATE TRIGGER access_objects_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'access_objects', 'id');
CREATE TRIGGER access_objects_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'access_objects', 'id');
CREATE TRIGGER access_objects_children_tr BEFORE UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION abstract.tree_children_tr_fn('access_permissions_system', 'access_objects', 'id');
CREATE TRIGGER access_objects_ladder_tr BEFORE INSERT OR UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION abstract.tree_ladder_tr('access_permissions_system', 'access_objects', 'id');
CREATE TRIGGER access_objects_parent_tr AFTER INSERT OR DELETE OR UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION abstract.tree_parent_tr('access_permissions_system', 'access_objects', 'id');
CREATE TRIGGER access_objects_update_ladder_tr AFTER UPDATE ON access_permissions_system.access_objects FOR EACH ROW EXECUTE FUNCTION abstract.tree_update_ladder_tr_fn('access_permissions_system', 'access_objects', 'id');

CREATE TRIGGER access_settings_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.access_settings FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'access_settings', 'id');
CREATE TRIGGER access_settings_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.access_settings FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'access_settings', 'id');

CREATE TRIGGER session_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.session FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'session', 'id');
CREATE TRIGGER session_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.session FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'session', 'id');

CREATE TRIGGER specific_roles_permissions_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.specific_roles_permissions FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'specific_roles_permissions', 'id');
CREATE TRIGGER specific_roles_permissions_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.specific_roles_permissions FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'specific_roles_permissions', 'id');

CREATE TRIGGER specific_users_permissions_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.specific_users_permissions FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'specific_users_permissions', 'id');
CREATE TRIGGER specific_users_permissions_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.specific_users_permissions FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'specific_users_permissions', 'id');

CREATE TRIGGER users_ins_up_tr BEFORE INSERT OR UPDATE ON access_permissions_system.users FOR EACH ROW EXECUTE FUNCTION abstract.all_insert_rt_fn('access_permissions_system', 'users', 'id');
CREATE TRIGGER users_log_tr AFTER DELETE OR UPDATE ON access_permissions_system.users FOR EACH ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn('access_permissions_system', 'users', 'id');

--
-- Set-up in progress: removed in the same transaction that seeds the accounts, so a database
-- whose set-up stopped half-way is still taken for a new one.
--

CREATE TABLE logs.setup_pending (started_at timestamp with time zone DEFAULT now() NOT NULL);
