export function App() {
  return (
    <main className="kr-app">
      <h1>Korvendal</h1>
    </main>
  );
}
