-- Типы объектов доступа
INSERT INTO :access_object_type: (id, name, description, obj_name, date_vnes_inf, date_time_mod) VALUES
    (1, 'Объект данных', 'Объекты данных', 'access_object_type', '2014-01-01', '2014-01-01'),
    (2, 'Объект настройка', 'Объект настройка', 'access_object_type', '2014-01-01', '2014-01-01'),
    (3, 'Объекты системы прав', 'Объекты системы прав', 'access_object_type', '2014-01-01', '2014-01-01')
ON CONFLICT (id) DO NOTHING;

-- Объекты системы разграничения прав доступа
INSERT INTO :access_objects: (id, name, description, access_object_type_id, permissions, obj_name, date_time_mod, date_vnes_inf, operator_id) VALUES
    (19, 'global_settings', 'Права на доступ к настройкам глобальным', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '22b3aa48-2a39-36e6-9454-a58a1341f648'),
    (20, 'default_user_settings', 'Права на доступ к настройкам пользователя по умолчанию', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (21, 'user_settings', 'Права на доступ к настройкам пользователя', 1, '1111', 'access_objects', '2013-01-29', '2013-03-11', '22b3aa08-2a39-46e6-9424-a45a1331f648'),
    (23, 'local_settings', 'Права на доступ к настройкам компьютера', 1, '1111', 'access_objects', '2013-01-29', '2013-03-11', '22b3aa08-2a39-36e6-4454-a58a1331f648'),
    (1, 'access_objects_type', 'Права на доступ к настройкам пользователя по умолчанию', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (9, 'users', 'Пользователи системы', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (6, 'groups', 'Группы системы прав', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (2, 'access_objects', 'Объекты системы разграничения прав доступа', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (5, 'departments', 'Типы отделов, организаций, департаментов', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (3, 'aggregate_groups_permissions', 'Сводные права групп системы прав', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (4, 'aggregate_users_permissions', 'Сводные права пользователя', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (7, 'specific_groups_permissions', 'Индивидуальные права группы системы прав', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (8, 'specific_users_permissions', 'Индивидуальные права группы системы прав', 1, '1000', 'access_objects', '2013-01-29', '2013-03-11', '67a0bf19-9f85-87d1-3728-e49f8885e162'),
    (24, 'change_password', 'Смена пароля', 3, '00000', 'access_objects', '2014-01-01', '2014-01-01', NULL),
    (25, 'grant_permissions', 'Назначение прав пользователям', 3, '00000', 'access_objects', '2014-01-01', '2014-01-01', NULL),
    (26, 'access_settings', 'Настройки безопасности', 1, '00000', 'access_objects', '2014-01-01', '2014-01-01', NULL),
    (27, 'access', 'События безопасности', 1, '00000', 'access_objects', '2014-01-01', '2014-01-01', NULL)
ON CONFLICT (id) DO NOTHING;

-- Группы системы прав
INSERT INTO :groups: (id, name, description, priority_value, obj_name, date_vnes_inf, date_time_mod) VALUES
    ('01778c1f-108c-43bd-9734-2e62ec1ed9e5', 'Администратор', 'Группа обладающая правами добавления пользователей', NULL, 'groups', '2014-01-01', '2014-01-01'),
    ('d3d6c4a8-c9b3-499a-8559-a3b8a3c5bbb3', 'АИБ', 'Группа обладающая правами добавления пользователей', NULL, 'groups', '2014-01-01', '2014-01-01'),
    ('e78c616b-78ac-457d-bd66-cd44df9d8370', 'Гости сайта', 'Гости сайта', 1, 'groups', '2014-01-01', '2014-01-01'),
    ('e78c606b-78ac-457d-bd66-cd44df9d8370', 'Читатели', 'Пользователи данной группы имеют право на чтение любых данных', 1, 'groups', '2014-01-01', '2014-01-01')
ON CONFLICT (id) DO NOTHING;

-- Права группы Администратор
INSERT INTO :specific_groups_permissions: (group_id, access_object_id, permissions, obj_name, date_vnes_inf, date_time_mod)
    SELECT '01778c1f-108c-43bd-9734-2e62ec1ed9e5', o.id, '1111', 'specific_groups_permissions', '2014-01-01', '2014-01-01'
    FROM :access_objects: o WHERE o.access_object_type_id IN (1, 2);

-- Права группы АИБ
INSERT INTO :specific_groups_permissions: (group_id, access_object_id, permissions, obj_name, date_vnes_inf, date_time_mod)
    SELECT 'd3d6c4a8-c9b3-499a-8559-a3b8a3c5bbb3', o.id, CASE WHEN o.name = 'users' THEN '1011' ELSE '1111' END,
           'specific_groups_permissions', '2014-01-01', '2014-01-01'
    FROM :access_objects: o WHERE o.access_object_type_id IN (1, 2, 3);

-- Права группы Читатели
INSERT INTO :specific_groups_permissions: (group_id, access_object_id, permissions, obj_name, date_vnes_inf, date_time_mod)
    SELECT 'e78c606b-78ac-457d-bd66-cd44df9d8370', o.id, '1000', 'specific_groups_permissions', '2014-01-01', '2014-01-01'
    FROM :access_objects: o WHERE o.access_object_type_id IN (1, 2);
