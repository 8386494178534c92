import { render } from 'preact';
import { PanelApp } from './components/PanelApp';
import { create_shell } from './shell';
import './styles.css';

// The shell client first: it watches drag regions before the panel draws.
render(<PanelApp shell={create_shell()} />, document.getElementById('root')!);
