-- Запрос создает первого Администратора в базе (пароль задается настройкой при создании базы)
INSERT INTO :users: (id, date_vnes_inf, date_time_mod, obj_name, name, surname, middlename, birthday, login, password, expiration_date, description)
VALUES ('67a0bf19-9f85-87d1-3728-e49f8885e162', '2013-01-29', '2013-03-11', 'users',
        'Администратор', 'Администратор', 'Администратор', '1983-05-10', 'admin', '!', '2100-10-10', 'Администратор');

-- Запрос создает первого АИБа в базе (пароль задается настройкой при создании базы)
INSERT INTO :users: (id, date_vnes_inf, date_time_mod, obj_name, name, surname, middlename, birthday, login, password, expiration_date, description)
VALUES ('e3dd51e1-1686-75c1-b7c5-39feed96c393', '2013-01-29', '2013-03-11', 'users',
        'АИБ', 'АИБ', 'АИБ', '1983-05-10', 'aib', '!', '2100-10-10', 'Администратор безопасности');

-- Запрос создает гостевого пользователя в базе (пароль задается настройкой, по умолчанию вход закрыт)
INSERT INTO :users: (id, date_vnes_inf, date_time_mod, obj_name, name, surname, middlename, birthday, login, password, expiration_date, description)
VALUES ('22b3aa07-2a39-46e6-9454-a58a1331f649', '2013-01-29', '2013-03-11', 'users',
        'Пользователь', 'Пользователь', 'Пользователь', '1983-05-10', 'guest', '!', '2100-10-10', 'Гость');
