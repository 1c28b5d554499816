-- Учетная запись, от имени которой создается новая база
CREATE TEMP TABLE IF NOT EXISTS temp_user_tab (name varchar, value varchar);
INSERT INTO temp_user_tab (name, value) VALUES ('USER_ID', '67a0bf19-9f85-87d1-3728-e49f8885e162');
INSERT INTO temp_user_tab (name, value) VALUES ('ACCESS_ID', '0');
