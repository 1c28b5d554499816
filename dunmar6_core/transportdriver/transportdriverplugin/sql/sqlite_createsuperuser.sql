-- Запрос создает первого Администратора в базе (пароль задается настройкой при создании базы)
INSERT INTO :users: (id, date_vnes_inf, date_time_mod, obj_name, operator_id, name, surname, middlename, birthday, login, password, expiration_date, description, groups_id)
VALUES ('67a0bf19-9f85-87d1-3728-e49f8885e162', '2013-01-29', '2013-03-11', 'users', '67a0bf19-9f85-87d1-3728-e49f8885e162',
        'Администратор', 'Администратор', 'Администратор', '1983-05-10', 'admin', '', '2100-10-10', 'Администратор',
        '{01778c1f-108c-43bd-9734-2e62ec1ed9e5}')
ON CONFLICT (id) DO UPDATE SET login = excluded.login, password = excluded.password,
    expiration_date = excluded.expiration_date, groups_id = excluded.groups_id;

-- Запрос создает первого АИБа в базе (пароль задается настройкой при создании базы)
INSERT INTO :users: (id, date_vnes_inf, date_time_mod, obj_name, operator_id, name, surname, middlename, birthday, login, password, expiration_date, description, groups_id)
VALUES ('e3dd51e1-1686-75c1-b7c5-39feed96c393', '2013-01-29', '2013-03-11', 'users', '67a0bf19-9f85-87d1-3728-e49f8885e162',
        'АИБ', 'АИБ', 'АИБ', '1983-05-10', 'aib', '', '2100-10-10', 'Администратор безопасности',
        '{d3d6c4a8-c9b3-499a-8559-a3b8a3c5bbb3}')
ON CONFLICT (id) DO UPDATE SET login = excluded.login, password = excluded.password,
    expiration_date = excluded.expiration_date, groups_id = excluded.groups_id;
