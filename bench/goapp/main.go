// Command goapp is the plain Go baseline for the blog's database path: it
// serves the admin article list (GET /admin) and the article editor (GET
// /admin/article/edit/ID) from the statements the blog sends, renders the
// blog's own admin templates with html/template on every request, and lets
// in only a valid HS256 token in the blog's cookie.
//
// It reads the blog's configuration keys from the environment: APP_PORT,
// DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD, DB_MAX_OPEN_CONNS,
// DB_MAX_IDLE_CONNS, JWT_SECRET_KEY, JWT_COOKIE, STATIC_VERSION and GA_KEY.
//
//	goapp [-templates DIR]
package main

import (
	"bytes"
	"crypto/hmac"
	"crypto/sha256"
	"database/sql"
	"encoding/base64"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"html/template"
	"log"
	"net/http"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"time"

	_ "github.com/lib/pq"
)

// The statements of the blog's repositories, word for word.
const (
	selectArticles = "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, " +
		"is_active FROM article ORDER BY publish_time DESC"
	selectArticle = "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, " +
		"is_active FROM article WHERE id = $1 LIMIT 1"
	selectArticleTags = "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id " +
		"= $1"
	selectTags     = "SELECT id, url, tag FROM tag"
	selectTagNames = "SELECT at.article_id, t.tag FROM article_tag at JOIN tag t ON t.id = at.tag_id ORDER BY " +
		"at.article_id, t.tag"
	selectMarkdown = "SELECT markdown FROM article WHERE id = $1"
)

const editPrefix = "/admin/article/edit/"

type article struct {
	ID              int64
	URL             string
	Title           string
	PublishTime     time.Time
	Text            string
	PreviewText     sql.NullString
	IsActive        bool
	Image           sql.NullString
	MetaKeywords    sql.NullString
	MetaDescription sql.NullString
}

// What the templates see, as the blog's view records and editor form have it.
type listItemDTO struct {
	ID          int64
	URL         string
	Title       string
	PublishTime string
	Draft       bool
	Tags        []string
}

type tagDTO struct {
	ID  int64
	URL string
	Tag string
}

type articleForm struct {
	ID              int64
	Title           string
	Image           string
	URL             string
	Text            string
	PreviewText     string
	MetaKeywords    string
	MetaDescription string
	IsActive        bool
	PublishTime     string
	Format          string
	ActiveTags      map[int64]bool
}

var months = [...]string{"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября",
	"октября", "ноября", "декабря"}

// The date as the article list prints it: "5 марта 2024".
func dateText(t time.Time) string {
	t = t.UTC()
	return fmt.Sprintf("%d %s %04d", t.Day(), months[t.Month()-1], t.Year())
}

type server struct {
	db     *sql.DB
	cookie string
	secret []byte
	list   *template.Template
	editor *template.Template
}

// page loads the admin layout with one page. The blog's layout calls
// {{embed}} with the values of the same render; here embed takes them
// explicitly.
func page(dir, name string, funcs template.FuncMap) (*template.Template, error) {
	layout, err := os.ReadFile(filepath.Join(dir, "admin", "_layout.html"))
	if err != nil {
		return nil, err
	}
	body, err := os.ReadFile(filepath.Join(dir, "admin", name+".html"))
	if err != nil {
		return nil, err
	}
	set := template.New("admin/_layout")
	own := template.FuncMap{"embed": func(values any) (template.HTML, error) {
		var out strings.Builder
		err := set.ExecuteTemplate(&out, name, values)
		return template.HTML(out.String()), err
	}}
	for key, f := range funcs {
		own[key] = f
	}
	set.Funcs(own)
	if _, err := set.Parse(strings.ReplaceAll(string(layout), "{{embed}}", "{{embed .}}")); err != nil {
		return nil, err
	}
	if _, err := set.New(name).Parse(string(body)); err != nil {
		return nil, err
	}
	return set, nil
}

// signedIn lets a request through with a valid token in the cookie and
// sends any other to the sign-in page, as the blog does.
func (s *server) signedIn(next http.HandlerFunc) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		cookie, err := r.Cookie(s.cookie)
		if err != nil || !validToken(cookie.Value, s.secret, time.Now().Unix()) {
			http.Redirect(w, r, "/admin/login", http.StatusFound)
			return
		}
		next(w, r)
	}
}

func validToken(token string, secret []byte, now int64) bool {
	parts := strings.Split(token, ".")
	if len(parts) != 3 {
		return false
	}
	var header struct {
		Alg string `json:"alg"`
	}
	var claims struct {
		Exp *float64 `json:"exp"`
	}
	if !decodePart(parts[0], &header) || header.Alg != "HS256" || !decodePart(parts[1], &claims) {
		return false
	}
	signature, err := base64.RawURLEncoding.DecodeString(parts[2])
	if err != nil {
		return false
	}
	mac := hmac.New(sha256.New, secret)
	mac.Write([]byte(parts[0] + "." + parts[1]))
	if !hmac.Equal(signature, mac.Sum(nil)) {
		return false
	}
	return claims.Exp == nil || *claims.Exp > float64(now)
}

func decodePart(part string, into any) bool {
	text, err := base64.RawURLEncoding.DecodeString(part)
	return err == nil && json.Unmarshal(text, into) == nil
}

func scanArticle(row interface{ Scan(...any) error }) (article, error) {
	var a article
	err := row.Scan(&a.ID, &a.URL, &a.PublishTime, &a.Title, &a.Image, &a.Text, &a.PreviewText, &a.MetaKeywords,
		&a.MetaDescription, &a.IsActive)
	return a, err
}

func (s *server) articles(w http.ResponseWriter, r *http.Request) {
	rows, err := s.db.QueryContext(r.Context(), selectArticles)
	if err != nil {
		fail(w, r, err)
		return
	}
	defer rows.Close()
	var found []article
	for rows.Next() {
		a, err := scanArticle(rows)
		if err != nil {
			fail(w, r, err)
			return
		}
		found = append(found, a)
	}
	if err := rows.Err(); err != nil {
		fail(w, r, err)
		return
	}
	names, err := s.tagNames(r)
	if err != nil {
		fail(w, r, err)
		return
	}
	list := make([]listItemDTO, 0, len(found))
	for _, a := range found {
		list = append(list, listItemDTO{ID: a.ID, URL: a.URL, Title: a.Title, PublishTime: dateText(a.PublishTime),
			Draft: !a.IsActive, Tags: names[a.ID]})
	}
	render(w, r, s.list, map[string]any{"articles": list, "section": "article"})
}

// Every article's tag names, in order, as the blog's list shows them.
func (s *server) tagNames(r *http.Request) (map[int64][]string, error) {
	rows, err := s.db.QueryContext(r.Context(), selectTagNames)
	if err != nil {
		return nil, err
	}
	defer rows.Close()
	names := map[int64][]string{}
	for rows.Next() {
		var id int64
		var tag string
		if err := rows.Scan(&id, &tag); err != nil {
			return nil, err
		}
		names[id] = append(names[id], tag)
	}
	return names, rows.Err()
}

func (s *server) tags(r *http.Request, query string, args ...any) ([]tagDTO, error) {
	rows, err := s.db.QueryContext(r.Context(), query, args...)
	if err != nil {
		return nil, err
	}
	defer rows.Close()
	var tags []tagDTO
	for rows.Next() {
		var t tagDTO
		if err := rows.Scan(&t.ID, &t.URL, &t.Tag); err != nil {
			return nil, err
		}
		tags = append(tags, t)
	}
	return tags, rows.Err()
}

func (s *server) edit(w http.ResponseWriter, r *http.Request) {
	id, err := strconv.ParseInt(strings.TrimPrefix(r.URL.Path, editPrefix), 10, 64)
	if err != nil {
		http.NotFound(w, r)
		return
	}
	a, err := scanArticle(s.db.QueryRowContext(r.Context(), selectArticle, id))
	if errors.Is(err, sql.ErrNoRows) {
		http.NotFound(w, r)
		return
	}
	if err != nil {
		fail(w, r, err)
		return
	}
	current, err := s.tags(r, selectArticleTags, id)
	if err != nil {
		fail(w, r, err)
		return
	}
	all, err := s.tags(r, selectTags)
	if err != nil {
		fail(w, r, err)
		return
	}
	var markdown sql.NullString
	if err := s.db.QueryRowContext(r.Context(), selectMarkdown, id).Scan(&markdown); err != nil {
		fail(w, r, err)
		return
	}
	form := &articleForm{ID: a.ID, Title: a.Title, Image: a.Image.String, URL: a.URL, Text: a.Text,
		PreviewText: a.PreviewText.String, MetaKeywords: a.MetaKeywords.String,
		MetaDescription: a.MetaDescription.String, IsActive: a.IsActive,
		PublishTime: a.PublishTime.UTC().Format("2006-01-02"), Format: "html", ActiveTags: map[int64]bool{}}
	if markdown.Valid {
		form.Format, form.Text = "markdown", markdown.String
	}
	for _, t := range current {
		form.ActiveTags[t.ID] = true
	}
	render(w, r, s.editor, map[string]any{"form": form, "errors": map[string]string{}, "tags": all,
		"section": "article", "title": "Редактирование статьи", "show_apply": true})
}

func render(w http.ResponseWriter, r *http.Request, page *template.Template, values map[string]any) {
	var out bytes.Buffer
	if err := page.Execute(&out, values); err != nil {
		fail(w, r, err)
		return
	}
	w.Header().Set("Content-Type", "text/html; charset=utf-8")
	w.Write(out.Bytes())
}

func fail(w http.ResponseWriter, r *http.Request, err error) {
	// A client gone at the end of a run is no failure of the server.
	if r.Context().Err() == nil {
		log.Print(err)
	}
	http.Error(w, "Internal Server Error", http.StatusInternalServerError)
}

func getOnly(next http.HandlerFunc) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodGet && r.Method != http.MethodHead {
			http.Error(w, "Method Not Allowed", http.StatusMethodNotAllowed)
			return
		}
		next(w, r)
	}
}

func intEnv(key string) int {
	n, _ := strconv.Atoi(os.Getenv(key))
	return n
}

func main() {
	templates := flag.String("templates", "internal/templates", "the blog's template directory")
	flag.Parse()

	dsn := fmt.Sprintf("host=%s port=%s dbname=%s user=%s password=%s sslmode=disable timezone=UTC",
		os.Getenv("DB_HOST"), os.Getenv("DB_PORT"), os.Getenv("DB_NAME"), os.Getenv("DB_USER"),
		os.Getenv("DB_PASSWORD"))
	db, err := sql.Open("postgres", dsn)
	if err != nil {
		log.Fatal(err)
	}
	db.SetMaxOpenConns(intEnv("DB_MAX_OPEN_CONNS"))
	db.SetMaxIdleConns(intEnv("DB_MAX_IDLE_CONNS"))

	version := os.Getenv("STATIC_VERSION")
	ga := os.Getenv("GA_KEY")
	funcs := template.FuncMap{
		"now":      time.Now,
		"version":  func() string { return version },
		"ga":       func() string { return ga },
		"noescape": func(text string) template.HTML { return template.HTML(text) },
	}
	s := &server{db: db, cookie: os.Getenv("JWT_COOKIE"), secret: []byte(os.Getenv("JWT_SECRET_KEY"))}
	if s.list, err = page(*templates, "article", funcs); err != nil {
		log.Fatal(err)
	}
	if s.editor, err = page(*templates, "article_edit", funcs); err != nil {
		log.Fatal(err)
	}

	mux := http.NewServeMux()
	mux.HandleFunc("/admin", getOnly(s.signedIn(s.articles)))
	mux.HandleFunc(editPrefix, getOnly(s.signedIn(s.edit)))
	log.Fatal(http.ListenAndServe(":"+os.Getenv("APP_PORT"), mux))
}
