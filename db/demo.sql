-- Demo content for an empty database: six articles (one of them a draft),
-- six tags and the links between them. Identifiers are generated; links find
-- their rows by slug. Load it once.

INSERT INTO tag (tag, url) VALUES
  ('Go', 'go'),
  ('C++', 'cpp'),
  ('PostgreSQL', 'postgresql'),
  ('Linux', 'linux'),
  ('Алгоритмы', 'algorithms'),
  ('Веб', 'web');

INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, meta_keywords, meta_desc) VALUES
(
  'go-context-cancel',
  'Отмена операций в Go через context',
  '2024-02-12 00:00:00+00',
  $body$<p>Любой сетевой сервис рано или поздно сталкивается с вопросом: что делать, если клиент ушёл, а мы всё ещё
считаем ответ? В Go для этого есть пакет <code>context</code>, и пользоваться им стоит с первого дня.</p>
<h2>Контекст как сигнал</h2>
<p>Контекст не хранит состояние запроса, он лишь сообщает, что работу пора прекратить. Функция, которая может
долго ждать, принимает его первым аргументом и проверяет <code>ctx.Done()</code>.</p>
<pre><code>func fetch(ctx context.Context, url string) ([]byte, error) {
	req, err := http.NewRequestWithContext(ctx, http.MethodGet, url, nil)
	if err != nil {
		return nil, err
	}
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		return nil, err
	}
	defer resp.Body.Close()
	return io.ReadAll(resp.Body)
}</code></pre>
<h2>Тайм-ауты</h2>
<p>Ограничить время проще всего через <code>context.WithTimeout</code>. Не забывайте вызывать функцию отмены,
иначе таймер проживёт до срабатывания:</p>
<pre><code>ctx, cancel := context.WithTimeout(context.Background(), 2*time.Second)
defer cancel()
body, err := fetch(ctx, "https://example.org/")</code></pre>
<p>Главное правило: контекст передаётся вниз по стеку вызовов и никогда не сохраняется в структурах.</p>$body$,
  'Как передавать сигнал отмены через весь стек вызовов и не забыть про тайм-ауты.',
  true,
  '/img/go-context.svg',
  'go, context, отмена, тайм-аут',
  'Отмена долгих операций в Go с помощью пакета context'
),
(
  'cpp-raii',
  'RAII в C++: ресурсы, которые освобождают себя сами',
  '2024-03-05 00:00:00+00',
  $body$<p>Идиома RAII (захват ресурса есть инициализация) — главная причина, по которой в современном C++ почти не
пишут <code>delete</code> и <code>close</code> руками.</p>
<h2>Идея</h2>
<p>Ресурс принадлежит объекту: конструктор его получает, деструктор освобождает. Деструктор вызывается при любом
выходе из области видимости, в том числе при исключении.</p>
<pre><code>class File {
 public:
  explicit File(const char* path) : f_(std::fopen(path, "r")) {
    if (!f_) throw std::runtime_error("cannot open file");
  }
  ~File() { std::fclose(f_); }
  File(const File&amp;) = delete;
  File&amp; operator=(const File&amp;) = delete;

 private:
  std::FILE* f_;
};</code></pre>
<h2>Готовые обёртки</h2>
<p>Для памяти есть <code>std::unique_ptr</code> и <code>std::shared_ptr</code>, для мьютексов —
<code>std::lock_guard</code>. Свой класс нужен только для ресурсов, которых стандартная библиотека не знает.</p>
<pre><code>auto buffer = std::make_unique&lt;char[]&gt;(4096);
std::lock_guard lock(mutex);</code></pre>$body$,
  'Почему деструктор — лучшее место для освобождения памяти, файлов и блокировок.',
  true,
  '/img/cpp-raii.svg',
  'c++, raii, деструктор, unique_ptr',
  'Идиома RAII в C++ на простых примерах'
),
(
  'postgresql-explain',
  'Читаем EXPLAIN ANALYZE в PostgreSQL',
  '2024-04-18 00:00:00+00',
  $body$<p>Медленный запрос почти всегда можно понять, если внимательно прочитать его план. PostgreSQL показывает
план командой <code>EXPLAIN</code>, а с <code>ANALYZE</code> ещё и выполняет запрос, сообщая реальное время.</p>
<pre><code>EXPLAIN ANALYZE
SELECT id, title FROM article
WHERE is_active = true
ORDER BY publish_time DESC;</code></pre>
<h2>На что смотреть</h2>
<p>Сравнивайте оценку числа строк (<code>rows=</code>) с фактическим. Если они различаются на порядки,
планировщику не хватает статистики: помогает <code>ANALYZE article</code>.</p>
<h2>Индекс под сортировку</h2>
<p>Составной индекс по условию и порядку избавляет от отдельной сортировки:</p>
<pre><code>CREATE INDEX article_active_time_idx ON article (is_active, publish_time DESC);</code></pre>$body$,
  'Оценки и факты в плане запроса, и как индекс избавляет от сортировки.',
  true,
  '/img/postgresql-explain.svg',
  'postgresql, explain, индексы, план запроса',
  'Как читать план запроса PostgreSQL'
),
(
  'linux-strace',
  'strace: что на самом деле делает программа',
  '2024-04-18 00:00:00+00',
  $body$<p>Когда программа молча зависает или не находит файл, <code>strace</code> показывает каждый её системный
вызов.</p>
<pre><code>$ strace -f -e trace=openat,connect ./app
openat(AT_FDCWD, "/etc/app.conf", O_RDONLY) = -1 ENOENT (No such file or directory)
connect(3, {sa_family=AF_INET, sin_port=htons(5432), ...}, 16) = -1 ECONNREFUSED</code></pre>
<p>Ключ <code>-f</code> следит за дочерними процессами и потоками, <code>-e</code> оставляет только
интересные вызовы, а <code>-p PID</code> подключается к уже запущенному процессу.</p>
<h2>Где программа проводит время</h2>
<pre><code>$ strace -c -p 4242</code></pre>
<p>Сводка покажет, какие вызовы выполнялись чаще и дольше всего.</p>$body$,
  'Системные вызовы как окно в поведение любой программы под Linux.',
  true,
  '/img/linux-strace.svg',
  'linux, strace, отладка, системные вызовы',
  'Отладка программ под Linux с помощью strace'
),
(
  'binary-search-bounds',
  'Бинарный поиск без ошибок на единицу',
  '2024-05-27 00:00:00+00',
  $body$<p>Бинарный поиск знают все, а правильно пишут с первого раза немногие. Проще всего держаться одного
инварианта: искомая граница всегда лежит в полуинтервале <code>[lo, hi)</code>.</p>
<pre><code>// Первый индекс, где a[i] &gt;= x, или a.size().
std::size_t lowerBound(const std::vector&lt;int&gt;&amp; a, int x) {
  std::size_t lo = 0, hi = a.size();
  while (lo &lt; hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (a[mid] &lt; x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}</code></pre>
<h2>Почему это работает</h2>
<p>На каждом шаге полуинтервал строго сужается, а <code>lo + (hi - lo) / 2</code> не переполняется.
Цикл заканчивается, когда <code>lo == hi</code>, и это и есть ответ.</p>$body$,
  'Один инвариант полуинтервала вместо бесконечных проверок границ.',
  true,
  '/img/binary-search.svg',
  'алгоритмы, бинарный поиск, lower_bound',
  'Как написать бинарный поиск без ошибок на единицу'
),
(
  'http-caching-draft',
  'Кэширование HTTP: черновик',
  '2024-06-30 00:00:00+00',
  $body$<p>Заголовки <code>Cache-Control</code>, <code>ETag</code> и <code>Last-Modified</code>
позволяют браузеру не скачивать одно и то же дважды.</p>
<pre><code>Cache-Control: public, max-age=31536000, immutable</code></pre>
<p>Статью ещё предстоит дописать.</p>$body$,
  NULL,
  false,
  NULL,
  NULL,
  NULL
);

INSERT INTO article_tag (article_id, tag_id)
SELECT a.id, t.id
FROM (VALUES
  ('go-context-cancel', 'go'),
  ('go-context-cancel', 'web'),
  ('cpp-raii', 'cpp'),
  ('postgresql-explain', 'postgresql'),
  ('postgresql-explain', 'algorithms'),
  ('linux-strace', 'linux'),
  ('binary-search-bounds', 'algorithms'),
  ('binary-search-bounds', 'cpp'),
  ('http-caching-draft', 'web')
) AS link (article_url, tag_url)
JOIN article a ON a.url = link.article_url
JOIN tag t ON t.url = link.tag_url;
