-- Generated content for the benchmarks, into empty tables: :n published
-- articles and 24 tags, three tags per article.
--
--   psql -v n=1000 -f bench/content.sql
--
-- Sizes follow the real articles: a title of about 60 characters, a preview
-- of about 200, and a body of 5 to 20 KB of HTML, paragraphs around a code
-- block. Article 1 is the newest; each next one is a day older.

INSERT INTO tag (tag, url)
SELECT 'Тема ' || t, 'topic-' || t FROM generate_series(1, 24) AS t;

INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, meta_keywords, meta_desc)
SELECT
  'article-' || i,
  format('Заметка %s: очереди, кэши и пулы соединений на практике', i),
  timestamptz '2025-01-01 00:00:00+00' - make_interval(days => i),
  (SELECT string_agg(format('<p>Абзац %s заметки %s. Сервер держит соединения открытыми, пока клиент '
                            'не уйдёт, и отвечает на каждый запрос из памяти, если страница уже '
                            'собрана. Когда автор меняет статью, кэш очищается, и первая же загрузка '
                            'собирает страницу заново из базы данных.</p>', j, i), E'\n' ORDER BY j)
     FROM generate_series(1, 6 + i % 16) AS j)
    || E'\n<h2>Пример</h2>\n<pre><code>func handle(ctx context.Context, id int64) (*Page, error) {\n'
    || E'\tpage, err := cache.Get(ctx, id)\n\tif err != nil {\n\t\treturn nil, fmt.Errorf("page %d: %w", id, err)\n'
    || E'\t}\n\treturn page, nil\n}</code></pre>\n'
    || (SELECT string_agg(format('<p>Вывод %s: измеряйте под нагрузкой и сравнивайте с тем, что '
                                 'отдаёт статический сервер, иначе легко принять шум за улучшение. '
                                 'Запросы к базе данных считайте по журналу, а память процесса '
                                 'смотрите до нагрузки, во время неё и спустя минуту после.</p>', j),
                          E'\n' ORDER BY j)
          FROM generate_series(1, 5 + i / 16 % 16) AS j),
  format('Короткий анонс заметки %s: как сервер отдаёт страницы из памяти, что происходит при очистке '
         'кэша и почему под нагрузкой важна каждая лишняя загрузка страницы из базы данных сервера.', i),
  true,
  '/img/article-' || i || '.svg',
  'кэш, пул соединений, нагрузка',
  format('Заметка %s о кэшах и пулах соединений', i)
FROM generate_series(1, :n) AS i;

INSERT INTO article_tag (article_id, tag_id)
SELECT a.id, (a.id + shift) % 24 + 1
FROM article AS a, (VALUES (0), (5), (11)) AS shifts (shift);

ANALYZE article, tag, article_tag;
