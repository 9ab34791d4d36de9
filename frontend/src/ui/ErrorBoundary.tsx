import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  hasError: boolean;
  message: string;
}

const FALLBACK_MESSAGE = "界面渲染出现未预期异常";

/** Turns a rendering failure below it into a recovery panel instead of a blank window. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false, message: "" };

  static getDerivedStateFromError(error: unknown): State {
    const message = error instanceof Error ? error.message : "";
    return { hasError: true, message: message || FALLBACK_MESSAGE };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[Korvendal ErrorBoundary]", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    // Fixed fall-backs keep the panel readable on a page without a theme.
    return (
      <div
        role="alert"
        style={{
          minHeight: "100vh",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          padding: 24,
          background: "var(--bg-canvas, #090d16)",
          color: "var(--ink-primary, #f8fafc)",
        }}
      >
        <div
          style={{
            maxWidth: 460,
            width: "100%",
            borderRadius: 16,
            padding: 24,
            background: "var(--bg-surface, #111827)",
          }}
        >
          <h1 style={{ fontSize: 18, margin: "0 0 12px" }}>Korvendal 界面遇到意外异常</h1>
          <p style={{ margin: "0 0 14px", color: "var(--ink-muted, #94a3b8)" }}>
            您的本地壁纸库与配置未受影响。您可以点击下方按钮重新加载界面，或在登录后通过「意见反馈」报告此信息。
          </p>
          <pre
            style={{
              margin: "0 0 18px",
              padding: 12,
              borderRadius: 10,
              whiteSpace: "pre-wrap",
              wordBreak: "break-word",
              background: "var(--bg-inset, #0b1120)",
              color: "var(--danger, #fca5a5)",
            }}
          >
            {this.state.message}
          </pre>
          <button
            type="button"
            onClick={() => window.location.reload()}
            style={{
              border: "none",
              borderRadius: 10,
              padding: "8px 16px",
              background: "var(--btn-primary-bg, #2563eb)",
              color: "var(--btn-primary-ink, #ffffff)",
            }}
          >
            重新加载界面
          </button>
        </div>
      </div>
    );
  }
}
